// The options object CreateCoreWebView2EnvironmentWithOptions reads: browser
// arguments, language, and (for the hardened environment) custom crash
// reporting so that crash reports are not uploaded.
#pragma once

#include "shell/webview2/com_support.hpp"

#include <string>

namespace tirnhud::webview2 {

ComPtr<ICoreWebView2EnvironmentOptions> makeEnvironmentOptions(const std::wstring &arguments,
                                                               const std::wstring &language,
                                                               bool customCrashReporting);

} // namespace tirnhud::webview2
