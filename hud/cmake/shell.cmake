# tirnhud_shell: the window shell (GTK 3 + WebKitGTK on X11), the X11
# platform layer, overlay window control, the settings store and the global
# hotkey. The portable pieces build on every platform; the GTK shell and the
# X11 layer only natively.

set(TIRNHUD_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)

set(tirnhud_shell_sources
    ${TIRNHUD_SRC}/shell/types.cpp
    ${TIRNHUD_SRC}/shell/shell.cpp
    ${TIRNHUD_SRC}/overlay.cpp
    ${TIRNHUD_SRC}/overlay_styles.cpp
    ${TIRNHUD_SRC}/overlay_geometry.cpp
    ${TIRNHUD_SRC}/settings.cpp
    ${TIRNHUD_SRC}/settings_hotkey.cpp
    ${TIRNHUD_SRC}/settings_control.cpp)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TIRNHUD_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xrandr xext)
  list(APPEND tirnhud_shell_sources
       ${TIRNHUD_SRC}/shell/gtk_shell.cpp
       ${TIRNHUD_SRC}/shell/bridge_script.cpp
       ${TIRNHUD_SRC}/platform/x11.cpp
       ${TIRNHUD_SRC}/platform/hotkey_x11.cpp)
endif()

add_library(tirnhud_shell STATIC ${tirnhud_shell_sources})
target_include_directories(tirnhud_shell PUBLIC ${TIRNHUD_SRC})
target_link_libraries(tirnhud_shell PUBLIC tirn_common tirn_headeronly)
if(NOT WIN32)
  target_link_libraries(tirnhud_shell PUBLIC PkgConfig::TIRNHUD_GTK)
endif()
tirn_warnings(tirnhud_shell)

# Pure pieces: tables, no window.
tirn_add_test(NAME settings_tests
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/settings_test.cpp
                      ${CMAKE_CURRENT_SOURCE_DIR}/tests/hotkey_parse_test.cpp
              LIBS tirnhud_shell)
tirn_add_test(NAME overlay_pure_tests
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay_pure_test.cpp
              LIBS tirnhud_shell)

if(NOT WIN32)
  # Real window, real webview, real X server: each test binary re-runs itself
  # under its own Xvfb with openbox and xcompmgr (see tests/shell_x_main.cpp).
  set(shell_x_main ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell_x_main.cpp)
  foreach(t shell_bridge overlay_window hotkey_x11)
    tirn_add_test(NAME ${t}_tests
                  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}_test.cpp ${shell_x_main}
                          ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell_test_support.cpp
                  LIBS tirnhud_shell
                  TIMEOUT 300)
    target_compile_definitions(${t}_tests PRIVATE TIRN_WITH_XVFB="${TIRN_ROOT}/tests/tools/with-xvfb.sh")
  endforeach()
  # The screenshot check reads composited pixels: it gets an X server of its
  # own, so no window left behind by an earlier test can stand in the picture.
  set_tests_properties(overlay_window_tests PROPERTIES
                       ENVIRONMENT "GTEST_FILTER=-OverlayWindow.ScreenshotShowsTransparentHud")
  add_test(NAME overlay_screenshot_tests COMMAND overlay_window_tests)
  set_tests_properties(overlay_screenshot_tests PROPERTIES TIMEOUT 300 LABELS ""
                       ENVIRONMENT "GTEST_FILTER=OverlayWindow.ScreenshotShowsTransparentHud")
endif()

if(NOT WIN32)
  # Figures, not a test: tests/tools/with-xvfb.sh --wm --compositor -- tirnhud_shell_bench
  add_executable(tirnhud_shell_bench ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell_bench.cpp)
  target_link_libraries(tirnhud_shell_bench PRIVATE tirnhud_shell)
  tirn_warnings(tirnhud_shell_bench)
endif()
