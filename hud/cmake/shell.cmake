# tirnhud_shell: the window shell (GTK 3 + WebKitGTK on X11), the X11
# platform layer, overlay window control, the settings store and the global
# hotkey. The portable pieces build on every platform; the GTK shell and the
# X11 layer only natively.

set(TIRNHUD_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)

set(tirnhud_shell_sources
    ${TIRNHUD_SRC}/shell/types.cpp
    ${TIRNHUD_SRC}/shell/shell.cpp
    ${TIRNHUD_SRC}/settings.cpp
    ${TIRNHUD_SRC}/settings_hotkey.cpp
    ${TIRNHUD_SRC}/settings_control.cpp)

add_library(tirnhud_shell STATIC ${tirnhud_shell_sources})
target_include_directories(tirnhud_shell PUBLIC ${TIRNHUD_SRC})
target_link_libraries(tirnhud_shell PUBLIC tirn_common tirn_headeronly)
tirn_warnings(tirnhud_shell)

# Pure pieces: tables, no window.
tirn_add_test(NAME settings_tests
              SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/settings_test.cpp
                      ${CMAKE_CURRENT_SOURCE_DIR}/tests/hotkey_parse_test.cpp
              LIBS tirnhud_shell)
