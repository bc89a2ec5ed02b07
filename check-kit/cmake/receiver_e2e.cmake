# The receiver against the real daemon (stand-in encoder) on a private Xvfb
# with a window manager, inside a private network namespace (needs root):
# check-kit/tests/receiver_e2e.py.
if(TARGET tirn-check-receiver AND TARGET tirncap-daemon AND TARGET tirncap_test_window
   AND TARGET tirncap_standin)
  set(_suite ${CMAKE_CURRENT_SOURCE_DIR}/tests/receiver_e2e.py)
  tirn_python_test_groups(_groups ${_suite})
  foreach(suite IN LISTS _groups)
    add_test(NAME check_kit_receiver_e2e_${suite}
      COMMAND ${TIRN_ROOT}/tests/tools/netns-run.sh ${TIRN_ROOT}/tests/tools/with-xvfb.sh --wm --
              /usr/bin/python3 ${_suite}
              --receiver $<TARGET_FILE:tirn-check-receiver> --daemon $<TARGET_FILE:tirncap-daemon>
              --standin ${TIRNCAP_STANDIN_ROOT}/hw
              --test-window $<TARGET_FILE:tirncap_test_window> ${suite})
    set_tests_properties(check_kit_receiver_e2e_${suite} PROPERTIES
      LABELS "e2e;netns;x11" TIMEOUT 600)
  endforeach()
endif()
