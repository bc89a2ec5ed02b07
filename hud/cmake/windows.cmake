# The HUD's Windows layer: the Win32 overlay window with its style hooks, the
# global hotkey, and the test shell (the real window and message loop, no
# browser). Windows build only; tested under Wine.

if(NOT WIN32)
  return()
endif()

set(TIRNHUD_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)

add_library(tirnhud_win STATIC
  ${TIRNHUD_SRC}/overlay/window_win.cpp
  ${TIRNHUD_SRC}/overlay/styles_win.cpp
  ${TIRNHUD_SRC}/platform/hotkey_win.cpp
  ${TIRNHUD_SRC}/shell/test_shell_win.cpp
  ${TIRNHUD_SRC}/shell/ui_loop_win.cpp
  # The overlay's portable pieces, with the Windows style hooks above.
  ${TIRNHUD_SRC}/overlay.cpp
  ${TIRNHUD_SRC}/overlay_geometry.cpp
  ${TIRNHUD_SRC}/shell/shell.cpp
  ${TIRNHUD_SRC}/settings_hotkey.cpp)
target_link_libraries(tirnhud_win PUBLIC tirnhud_guards user32 shcore)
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

# tirnhud.exe: the whole portable host with the Windows layers, a GUI program,
# with WebView2Loader.dll beside it; and tirnhud-testshell.exe, the same host
# with the test shell in place of WebView2 (end-to-end tests without a
# browser).
if(TARGET tirn_hud_ipc AND TARGET tirnhud_webview2_shell)
  # The page, built by its own tool chain and compiled into the executable.
  set(HUD_WEB ${CMAKE_CURRENT_SOURCE_DIR}/web)
  file(GLOB_RECURSE HUD_PAGE_SOURCES CONFIGURE_DEPENDS
       ${HUD_WEB}/src/* ${HUD_WEB}/public/* ${HUD_WEB}/bench/*.html)
  list(APPEND HUD_PAGE_SOURCES ${HUD_WEB}/index.html ${HUD_WEB}/package.json
       ${HUD_WEB}/package-lock.json ${HUD_WEB}/vite.config.ts)
  list(FILTER HUD_PAGE_SOURCES EXCLUDE REGEX "/node_modules/")
  set(HUD_PAGE_CPP ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
  find_program(NPM npm REQUIRED)
  add_custom_command(
    OUTPUT ${HUD_PAGE_CPP}
    COMMAND ${NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -DDIST=${HUD_WEB}/dist -DOUT=${HUD_PAGE_CPP}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed-page.cmake
    WORKING_DIRECTORY ${HUD_WEB}
    DEPENDS ${HUD_PAGE_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed-page.cmake
    COMMENT "Building the HUD page and embedding it"
    VERBATIM)
  set(TIRNHUD_VERSION_LABEL "B2.6.51" CACHE STRING "tirnhud's version label")

  add_library(tirnhud_host_win STATIC
    ${TIRNHUD_SRC}/log.cpp
    ${TIRNHUD_SRC}/log_file_win.cpp
    ${TIRNHUD_SRC}/startup_options.cpp
    ${TIRNHUD_SRC}/backlog.cpp
    ${TIRNHUD_SRC}/state_report.cpp
    ${TIRNHUD_SRC}/mime_sniff.cpp
    ${TIRNHUD_SRC}/cache_protocol.cpp
    ${TIRNHUD_SRC}/cache_file_win.cpp
    ${TIRNHUD_SRC}/ipc_state.cpp
    ${TIRNHUD_SRC}/forwarder.cpp
    ${TIRNHUD_SRC}/ipc_pump.cpp
    ${TIRNHUD_SRC}/attach_state.cpp
    ${TIRNHUD_SRC}/settings.cpp
    ${TIRNHUD_SRC}/settings_control.cpp
    ${TIRNHUD_SRC}/page_commands.cpp
    ${TIRNHUD_SRC}/host.cpp
    ${HUD_PAGE_CPP})
  target_link_libraries(tirnhud_host_win PUBLIC tirnhud_win tirn_hud_ipc)
  target_compile_definitions(tirnhud_host_win PRIVATE
                             TIRNHUD_VERSION_LABEL="${TIRNHUD_VERSION_LABEL}")
  tirn_warnings(tirnhud_host_win)

  add_executable(tirnhud WIN32 ${TIRNHUD_SRC}/main.cpp)
  target_link_libraries(tirnhud PRIVATE tirnhud_host_win tirnhud_webview2_shell)
  tirn_warnings(tirnhud)
  add_custom_command(TARGET tirnhud POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TIRN_WEBVIEW2_LOADER}
            $<TARGET_FILE_DIR:tirnhud>/WebView2Loader.dll
    COMMENT "WebView2Loader.dll beside tirnhud.exe")

  add_executable(tirnhud-testshell WIN32 ${TIRNHUD_SRC}/main.cpp
                 ${TIRNHUD_SRC}/shell/test_shell_factory_win.cpp)
  target_link_libraries(tirnhud-testshell PRIVATE tirnhud_host_win)
  tirn_warnings(tirnhud-testshell)

  tirn_add_test(NAME tirnhud_startup_win_tests
                SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tirnhud_startup_win_test.cpp TIMEOUT 400)
  target_compile_definitions(tirnhud_startup_win_tests PRIVATE
                             TIRNHUD_EXE=L"Z:$<TARGET_FILE:tirnhud>")
  add_dependencies(tirnhud_startup_win_tests tirnhud)
  if(TARGET tirn_fake_tirnapp)
    tirn_add_test(NAME hud_e2e_win_tests
                  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/hud_e2e_win_test.cpp
                  LIBS tirn_fake_tirnapp TIMEOUT 400)
    target_compile_definitions(hud_e2e_win_tests PRIVATE
                               TIRNHUD_TESTSHELL_EXE=L"Z:$<TARGET_FILE:tirnhud-testshell>")
    add_dependencies(hud_e2e_win_tests tirnhud-testshell)
  endif()
endif()
