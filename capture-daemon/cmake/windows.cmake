# Cross build (mingw-w64): the Windows platform layer of the capture daemon
# (user32 monitors and windows, DXGI adapters, the window → process lookup
# of per-window audio) with the portable code it serves, and its tests,
# which CTest runs under Wine. Needs no GStreamer.
add_library(tirncap_platform STATIC
  src/capture/sources.cpp
  src/capture/sources_win.cpp
  src/capture/adapters.cpp
  src/capture/adapters_dxgi.cpp
  src/capture/utf16.cpp)
target_include_directories(tirncap_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tirncap_platform PUBLIC tirn_common tirn_headeronly PRIVATE user32 dxgi)
tirn_warnings(tirncap_platform)

tirn_add_test(NAME tirncap_win_platform_test SOURCES tests/win/platform_test.cpp
              LIBS tirncap_platform user32 TIMEOUT 300)

# The audio branch's Windows window lookup (IsWindow,
# GetWindowThreadProcessId) and its test.
add_library(tirncap_audio_win STATIC src/audio/window_process_win.cpp)
target_include_directories(tirncap_audio_win PUBLIC src)
target_link_libraries(tirncap_audio_win PRIVATE user32)
tirn_warnings(tirncap_audio_win)
tirn_add_test(NAME tirncap_win_window_process_test
  SOURCES tests/window_process_win_test.cpp
  LIBS tirncap_audio_win user32)

# How the process ends after its last record (TerminateProcess), and its
# test: a helper that ends that way with a thread still busy and a DLL whose
# detach code would announce itself.
add_library(tirncap_process_exit STATIC src/process_exit_win.cpp)
target_include_directories(tirncap_process_exit PUBLIC src)
tirn_warnings(tirncap_process_exit)
add_library(tirncap_detach_marker SHARED tests/win/detach_marker.c)
set_target_properties(tirncap_detach_marker PROPERTIES PREFIX "")
# (stdio_win.cpp: the daemon's byte-exact standard streams.)
add_executable(tirncap_exit_probe tests/win/exit_probe.cpp src/stdio_win.cpp)
target_link_libraries(tirncap_exit_probe PRIVATE tirncap_process_exit tirncap_detach_marker)
tirn_warnings(tirncap_exit_probe)
tirn_add_test(NAME tirncap_win_process_exit_test SOURCES tests/win/process_exit_test.cpp
              LIBS tirn_test_support TIMEOUT 600)
add_dependencies(tirncap_win_process_exit_test tirncap_exit_probe)
