# The daemon's foundation: command line, records, log, sources, adapters,
# encoder selection, the `sources`/`probe` subcommands and the executable.
#
# Targets:
#   tirncap_core    static library every other part of the daemon links
#                   (log.hpp, records.hpp, config.hpp, run.hpp, capture/,
#                   pipeline/encoder.hpp; includes are relative to src/)
#   tirncap-daemon  the executable; the capture run (src/run.cpp) is linked
#                   into it from pipeline.cmake
if(WIN32)
  # user32 monitors and windows, DXGI adapters (gstreamer_windows.cmake
  # provides GStreamer and fmt).
  set(_platform_sources src/capture/sources_win.cpp src/capture/adapters_dxgi.cpp
                        src/capture/utf16.cpp)
  set(_platform_libs user32 dxgi tirncap_process_exit)
else()
  find_package(X11 REQUIRED)
  find_package(fmt REQUIRED)
  set(_platform_sources src/capture/sources_x11.cpp src/capture/adapters_drm.cpp
                        src/process_exit_posix.cpp)
  set(_platform_libs tirn_x11 X11::Xrandr)
endif()

add_library(tirncap_core STATIC
  src/log.cpp
  src/records.cpp
  src/cli.cpp
  src/config.cpp
  src/commands.cpp
  src/capture/sources.cpp
  src/capture/adapters.cpp
  src/pipeline/encoder.cpp
  ${_platform_sources})
target_include_directories(tirncap_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tirncap_core
  PUBLIC tirn_common tirn_headeronly PkgConfig::GST fmt::fmt
  PRIVATE ${_platform_libs})
tirn_warnings(tirncap_core)
if(WIN32)
  # gmtime_r, which MinGW's time.h offers only when asked for.
  target_compile_definitions(tirncap_core PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS)
endif()

add_executable(tirncap-daemon src/main.cpp)
tirn_windows_resources(tirncap-daemon DESCRIPTION "tirn screen share capture daemon")
target_link_libraries(tirncap-daemon PRIVATE tirncap_core)
tirn_warnings(tirncap-daemon)
if(WIN32)
  # Standard input, output and error carry bytes: no CR LF translation.
  target_sources(tirncap-daemon PRIVATE src/stdio_win.cpp)
else()
  # The Windows build has a test encoder and tests of its own (windows_tests).
  include(cmake/standin.cmake)
  include(cmake/core_tests.cmake)
endif()
