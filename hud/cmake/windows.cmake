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

# The WebView2 shell: the SDK's headers (restored by scripts/setup.sh) and its
# loader DLL beside tirnhud.exe.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/webview2-sdk/restore.csproj TIRN_WV2_CSPROJ)
string(REGEX MATCH "Microsoft.Web.WebView2\" Version=\"\\[([0-9.]+)\\]" _ "${TIRN_WV2_CSPROJ}")
set(TIRN_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(TIRN_WEBVIEW2_SDK ${TIRN_ROOT}/build/nuget/microsoft.web.webview2/${TIRN_WEBVIEW2_VERSION})
if(EXISTS ${TIRN_WEBVIEW2_SDK}/build/native/include/WebView2.h)
  add_library(tirnhud_webview2_shell STATIC
    ${TIRNHUD_SRC}/shell/webview2_shell_win.cpp
    ${TIRNHUD_SRC}/shell/webview2/environment_options.cpp
    ${TIRNHUD_SRC}/shell/webview2/bridge_script.cpp)
  # The SDK's header is generated code: its warnings are not ours.
  target_include_directories(tirnhud_webview2_shell SYSTEM PRIVATE
                             ${TIRNHUD_SRC}/shell/webview2 ${TIRN_WEBVIEW2_SDK}/build/native/include)
  target_link_libraries(tirnhud_webview2_shell PUBLIC tirnhud_win ole32 shlwapi)
  tirn_warnings(tirnhud_webview2_shell)
  set(TIRN_WEBVIEW2_LOADER ${TIRN_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
else()
  message(WARNING "WebView2 SDK ${TIRN_WEBVIEW2_VERSION} not restored (run scripts/setup.sh): "
                  "tirnhud.exe is left out of this build")
endif()

