# tirnhud_guards: the window guards and style diagnostics. The ring, the style
# words, the transition line and the off switches are portable; the Win32
# subclass and backstop only in the Windows build.

set(TIRNHUD_GUARDS_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src/guards)

add_library(tirnhud_guards STATIC
  ${TIRNHUD_GUARDS_SRC}/message_ring.cpp
  ${TIRNHUD_GUARDS_SRC}/style_words.cpp
  ${TIRNHUD_GUARDS_SRC}/transition_line.cpp
  ${TIRNHUD_GUARDS_SRC}/guard_switches.cpp)
if(WIN32)
  target_sources(tirnhud_guards PRIVATE ${TIRNHUD_GUARDS_SRC}/guards_win.cpp)
  target_link_libraries(tirnhud_guards PUBLIC comctl32 dwmapi)
endif()
target_link_libraries(tirnhud_guards PUBLIC tirnhud_shell)
tirn_warnings(tirnhud_guards)

tirn_add_test(NAME guards_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/guards_test.cpp
              LIBS tirnhud_guards)
if(WIN32)
  tirn_add_test(NAME guards_win_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/guards_win_test.cpp
                LIBS tirnhud_guards TIMEOUT 240)
endif()
