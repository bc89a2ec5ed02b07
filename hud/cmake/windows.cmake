# The HUD's Windows executables and the tests of its Windows layers under
# Wine: tirnhud.exe with the WebView2 shell, tirnhud-testshell.exe with the
# test shell (both shells are libraries of src/shell). Windows build only.

if(NOT WIN32)
  return()
endif()

set(TIRNHUD_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)

tirn_add_test(NAME overlay_win_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay_win_test.cpp
              LIBS tirnhud_test_shell tirnhud_settings TIMEOUT 240)

# tirnhud-testshell.exe: the whole host with the test shell in place of the
# webview, page commands on its standard input. Never shipped.
add_executable(tirnhud-testshell WIN32 ${TIRNHUD_SRC}/app/main.cpp
                                       ${TIRNHUD_SRC}/shell/test_shell_factory_win.cpp)
target_link_libraries(tirnhud-testshell PRIVATE tirnhud_app tirnhud_test_shell)
set_target_properties(tirnhud-testshell PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TIRNHUD_BINARY_DIR}/testshell)
tirn_warnings(tirnhud-testshell)

tirn_add_test(NAME hud_e2e_win_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/hud_e2e_win_test.cpp
              LIBS tirn_fake_tirnapp tirn_test_support TIMEOUT 400)
target_compile_definitions(hud_e2e_win_tests PRIVATE
                           TIRNHUD_TESTSHELL_EXE=L"Z:$<TARGET_FILE:tirnhud-testshell>")
add_dependencies(hud_e2e_win_tests tirnhud-testshell)

# The environment wait with a stand-in for the runtime's loader.
tirn_add_test(NAME webview2_runtime_win_tests
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/webview2_runtime_win_test.cpp
              LIBS tirnhud_webview2_shell)

# tirnhud.exe: a GUI program (no console), the whole host with the WebView2
# shell, and the SDK's loader DLL beside it, where the shell loads it from.
add_executable(tirnhud WIN32 ${TIRNHUD_SRC}/app/main.cpp)
tirn_windows_resources(tirnhud DESCRIPTION "tirn in-game overlay" PER_MONITOR_DPI COMMON_CONTROLS)
target_link_libraries(tirnhud PRIVATE tirnhud_app tirnhud_webview2_shell)
set_target_properties(tirnhud PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TIRNHUD_BINARY_DIR})
tirn_warnings(tirnhud)
add_custom_command(TARGET tirnhud POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TIRN_WEBVIEW2_LOADER}
          $<TARGET_FILE_DIR:tirnhud>/WebView2Loader.dll
  COMMENT "WebView2Loader.dll beside tirnhud.exe")

# tirnhud.exe as a user starts it, on a system without the WebView2 runtime.
tirn_add_test(NAME tirnhud_startup_win_tests
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tirnhud_startup_win_test.cpp
              LIBS tirn_test_support TIMEOUT 400)
target_compile_definitions(tirnhud_startup_win_tests PRIVATE
                           TIRNHUD_EXE=L"Z:$<TARGET_FILE:tirnhud>")
add_dependencies(tirnhud_startup_win_tests tirnhud)
