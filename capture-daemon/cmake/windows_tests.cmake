# tirncap-daemon.exe under Wine, run from its install layout with the test
# encoder on GST_PLUGIN_PATH (tests/e2e/capture_wine_e2e.py). The publish
# suite runs inside a private network namespace (needs root). CTest runs
# them one at a time under one X server (scripts/test.sh).
set(_suite ${TIRN_ROOT}/tests/e2e/capture_wine_e2e.py)
set(_args --daemon $<TARGET_FILE:tirncap-daemon> --standin ${TIRNCAP_WIN_STANDIN}
          --screen-standin ${TIRNCAP_WIN_SCREEN_STANDIN})

# The suite's groups (its classes): those that publish need the namespace.
tirn_python_test_groups(_local_groups ${_suite} WITHOUT netns)
tirn_python_test_groups(_netns_groups ${_suite} WITH netns)
add_test(NAME tirncap_wine_cli
  COMMAND /usr/bin/python3 ${_suite} ${_args} ${_local_groups})
add_test(NAME tirncap_wine_publish
  COMMAND ${TIRN_ROOT}/tests/tools/netns-run.sh /usr/bin/python3 ${_suite} ${_args}
          ${_netns_groups})
set_tests_properties(tirncap_wine_cli PROPERTIES LABELS "wine;e2e" TIMEOUT 1200)
set_tests_properties(tirncap_wine_publish PROPERTIES LABELS "wine;e2e;netns" TIMEOUT 1200)

# The tests need the layout and the encoder built, which `all` does.
add_custom_target(tirncap_wine_test_deps ALL
  DEPENDS tirncap-daemon tirnstandin_win_hw tirnstandin_win_screen)
