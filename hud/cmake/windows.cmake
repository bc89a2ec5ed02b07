# The HUD's Windows layer: the Win32 overlay window with its style hooks, the
# global hotkey, and the test shell (the real window and message loop, no
# browser). Windows build only; tested under Wine.

if(NOT WIN32)
  return()
endif()

set(TIRNHUD_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)

add_library(tirnhud_win STATIC
  ${TIRNHUD_SRC}/shell/test_shell_win.cpp
  ${TIRNHUD_SRC}/shell/ui_loop_win.cpp)
target_link_libraries(tirnhud_win PUBLIC tirnhud_settings)
tirn_warnings(tirnhud_win)

tirn_add_test(NAME overlay_win_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay_win_test.cpp
              LIBS tirnhud_win TIMEOUT 240)

# The WebView2 shell (shell/webview2_shell_win.cpp, shell/webview2/) and
# tirnhud.exe are not wired into the new folder layout yet: their sources
# stay in the tree, unbuilt, until they compile and pass under Wine.
