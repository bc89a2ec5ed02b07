# The WebView2 SDK from the NuGet package that scripts/setup.sh restores into
# build/nuget at the version pinned in webview2-sdk/restore.csproj: its
# headers (with our support header for what mingw-w64 lacks) and the loader
# DLL that ships beside tirnhud.exe. Defines tirnhud_webview2_sdk and
# TIRN_WEBVIEW2_LOADER.

file(READ ${CMAKE_CURRENT_LIST_DIR}/../webview2-sdk/restore.csproj TIRN_WV2_CSPROJ)
string(REGEX MATCH "Microsoft.Web.WebView2\" Version=\"\\[([0-9.]+)\\]" _ "${TIRN_WV2_CSPROJ}")
set(TIRN_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(TIRN_WEBVIEW2_SDK ${TIRN_ROOT}/build/nuget/microsoft.web.webview2/${TIRN_WEBVIEW2_VERSION})

if(NOT EXISTS ${TIRN_WEBVIEW2_SDK}/build/native/include/WebView2.h)
  # A missing SDK is a set-up fault, not a smaller build: without it there
  # is no tirnhud.exe, and nothing should pass for a build that lacks it.
  message(FATAL_ERROR "tirnhud: the WebView2 SDK ${TIRN_WEBVIEW2_VERSION} is not restored "
                      "(${TIRN_WEBVIEW2_SDK}); run scripts/setup.sh, which restores it "
                      "into build/nuget.")
endif()

add_library(tirnhud_webview2_sdk INTERFACE)
# The SDK's header is generated code: its warnings are not ours.
target_include_directories(tirnhud_webview2_sdk SYSTEM INTERFACE
                           ${CMAKE_CURRENT_LIST_DIR}/../src/shell/webview2
                           ${TIRN_WEBVIEW2_SDK}/build/native/include)
target_link_libraries(tirnhud_webview2_sdk INTERFACE ole32 shlwapi)
# Read where the executable is made (hud/cmake/windows.cmake), above the
# shell's folder that includes this file.
set(TIRN_WEBVIEW2_LOADER ${TIRN_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll
    CACHE INTERNAL "the WebView2 loader DLL that ships beside tirnhud.exe")
