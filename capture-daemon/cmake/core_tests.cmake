# Tests of the daemon's foundation.
tirn_add_test(NAME tirncap_log_test SOURCES tests/log_test.cpp LIBS tirncap_core)
tirn_add_test(NAME tirncap_records_test SOURCES tests/records_test.cpp LIBS tirncap_core)

tirncap_standin_env(encoder_env tirncap_encoder_test softmf hang hw)
tirn_add_test(NAME tirncap_encoder_test SOURCES tests/encoder_test.cpp LIBS tirncap_core tirn_test_support
              ENVIRONMENT ${encoder_env})
add_dependencies(tirncap_encoder_test tirncap_standin)

tirn_add_test(NAME tirncap_cli_test SOURCES tests/cli_test.cpp LIBS tirncap_core tirn_test_support)
target_compile_definitions(tirncap_cli_test PRIVATE
  TIRNCAP_DAEMON_PATH="$<TARGET_FILE:tirncap-daemon>"
  TIRNCAP_STANDIN_ROOT="${TIRNCAP_STANDIN_ROOT}")
add_dependencies(tirncap_cli_test tirncap-daemon tirncap_standin)

# Real X server (with-xvfb.sh) and window manager (openbox, started by the
# test itself so it can wait for it and retry on a busy machine).
add_executable(tirncap_sources_x11_test tests/sources_x11_test.cpp)
target_link_libraries(tirncap_sources_x11_test PRIVATE tirncap_core tirn_test_support X11::X11
                                                       X11::Xrandr tirn_gtest_main)
target_compile_definitions(tirncap_sources_x11_test PRIVATE
  TIRNCAP_DAEMON_PATH="$<TARGET_FILE:tirncap-daemon>")
tirn_warnings(tirncap_sources_x11_test)
add_dependencies(tirncap_sources_x11_test tirncap-daemon)
add_test(NAME tirncap_sources_x11_test
         COMMAND ${TIRN_ROOT}/tests/tools/with-xvfb.sh --size 1920x1080 --
                 $<TARGET_FILE:tirncap_sources_x11_test>)
set_tests_properties(tirncap_sources_x11_test PROPERTIES TIMEOUT 120 LABELS x11)

tirn_add_test(NAME tirncap_adapters_test SOURCES tests/adapters_test.cpp
              LIBS tirncap_core tirn_test_support)

# The built daemon stopped by the interrupt, the control channel and a
# failure on the bus, all at once (POSIX signals; a loopback WHIP server of
# the test's own).
if(NOT WIN32)
  tirn_add_test(NAME tirncap_stop_triggers_test SOURCES tests/stop_triggers_test.cpp
                LIBS tirn_test_support tirn_headeronly)
  target_compile_definitions(tirncap_stop_triggers_test PRIVATE
    TIRNCAP_DAEMON_PATH="$<TARGET_FILE:tirncap-daemon>"
    TIRNCAP_STANDIN_ROOT="${TIRNCAP_STANDIN_ROOT}")
  add_dependencies(tirncap_stop_triggers_test tirncap-daemon tirncap_standin)
endif()
