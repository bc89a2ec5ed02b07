# The Opus audio branch (loopback source → Opus → RTP → webrtcbin), the
# PulseAudio monitor discovery through pactl, and their tests. The tests
# start their own PulseAudio server (tirn_test_support's PulseServer).

# Our own process-loopback source element (GstAudioSrc) over common's
# capture engine (tirn_loopback): the daemon's per-process audio on Windows;
# on Linux it runs over the PulseAudio engine, for its tests only.
unset(__pkg_config_checked_GST_AUDIO CACHE) # the Windows stack's prefix moves
pkg_check_modules(GST_AUDIO REQUIRED IMPORTED_TARGET gstreamer-audio-1.0)
add_library(tirncap_loopbacksrc STATIC
  src/audio/loopback_stream.cpp
  src/audio/loopbacksrc.cpp)
target_include_directories(tirncap_loopbacksrc PUBLIC src)
target_link_libraries(tirncap_loopbacksrc PUBLIC tirn_loopback tirn_common PkgConfig::GST
                                                 PkgConfig::GST_AUDIO)
tirn_warnings(tirncap_loopbacksrc)

if(WIN32)
  # WASAPI through GStreamer's elements and our process-loopback source; the
  # window lookup is the platform layer's (windows.cmake); pactl only where
  # the WASAPI elements are missing.
  add_library(tirncap_audio STATIC
    src/audio/audio_branch.cpp
    src/audio/monitor_source.cpp
    src/audio/pactl_win.cpp
    src/audio/process_loopback_win.cpp)
  target_include_directories(tirncap_audio PUBLIC src)
  target_link_libraries(tirncap_audio PUBLIC tirncap_core tirn_common PkgConfig::GST
                                      PRIVATE tirncap_audio_win tirncap_loopbacksrc)
  tirn_warnings(tirncap_audio)
  return()
endif()

add_library(tirncap_audio STATIC
  src/audio/audio_branch.cpp
  src/audio/monitor_source.cpp
  src/audio/pactl_posix.cpp
  src/audio/process_loopback_posix.cpp
  src/audio/window_process_x11.cpp)
target_include_directories(tirncap_audio PUBLIC src)
target_link_libraries(tirncap_audio PUBLIC tirncap_core tirn_common PkgConfig::GST
                                    PRIVATE tirn_x11)
tirn_warnings(tirncap_audio)

# The element's properties, caps, data path and failures: over a scripted
# engine and over the real PulseAudio engine (a private server).
tirn_add_test(NAME tirncap_loopbacksrc_test
  SOURCES tests/loopbacksrc_test.cpp
  LIBS tirncap_loopbacksrc tirn_scripted_engine tirn_test_support
  LABELS pulseaudio gstreamer)

tirn_add_test(NAME tirncap_monitor_source_test
  SOURCES tests/monitor_source_test.cpp
  LIBS tirncap_audio tirn_test_support
  LABELS pulseaudio)
tirn_add_test(NAME tirncap_audio_branch_test
  SOURCES tests/audio_branch_test.cpp tests/audio_fakes.cpp
  LIBS tirncap_audio tirncap_loopbacksrc tirn_scripted_engine tirn_test_support
  LABELS pulseaudio gstreamer)

# The window lookup behind per-window audio, against a private X server; the
# test makes its windows over xcb, as another program would.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(tirncap_window_process_test tests/window_process_test.cpp)
target_link_libraries(tirncap_window_process_test
  PRIVATE tirncap_audio PkgConfig::XCB tirn_gtest_main)
tirn_warnings(tirncap_window_process_test)
add_test(NAME tirncap_window_process_test
  COMMAND ${TIRN_ROOT}/tests/tools/with-xvfb.sh -- $<TARGET_FILE:tirncap_window_process_test>)
set_tests_properties(tirncap_window_process_test PROPERTIES TIMEOUT 120 LABELS x11)

# The PulseAudio test server script's shell forms (`run`, `start --owner`).
add_test(NAME tirncap_pulse_server_script_test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/pulse_server_script_test.sh
          ${TIRN_ROOT}/tests/tools/pulse-server.sh)
set_tests_properties(tirncap_pulse_server_script_test PROPERTIES TIMEOUT 120 LABELS pulseaudio)
