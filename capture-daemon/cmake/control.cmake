# The capture run's control channel: standard input read as command lines
# on a thread of its own that a stop can end and join. Needs no GStreamer,
# so the cross build tests it under Wine even without the GStreamer stack.
#
# Targets:
#   tirncap_control  ControlReader, ControlChannel and the interruptible
#                    input (control_input_posix / control_input_win)
if(WIN32)
  set(_control_input src/control_input_win.cpp)
else()
  set(_control_input src/control_input_posix.cpp)
endif()
add_library(tirncap_control STATIC src/run_control.cpp ${_control_input})
target_include_directories(tirncap_control PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tirncap_control PUBLIC tirn_common)
tirn_warnings(tirncap_control)

tirn_add_test(NAME tirncap_run_control_test SOURCES tests/run_control_test.cpp
              LIBS tirncap_control)
