// The WebView2 runtime as tirnhud reaches it: the loader DLL that ships beside
// tirnhud.exe, the environment (hardened first, the usual one as the
// fallback) and the controller of the HUD window's webview. Creation is
// asynchronous in WebView2; these calls wait for it on the UI thread while
// dispatching the thread's messages.
//
// Threading: UI thread only (the thread that owns the HUD window).
#pragma once

#include "shell/types.hpp"
#include "shell/webview2/com_support.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tirnhud::webview2 {

class Runtime {
public:
  // Loads WebView2Loader.dll from beside the executable; a missing loader is
  // reported by createEnvironment().
  Runtime();
  ~Runtime();
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  struct Environment {
    ComPtr<ICoreWebView2Environment> environment;
    bool custom = false; // the hardened one (crash upload off)
  };
  // The hardened environment, else the usual one with the same arguments
  // and data folder. Throws tirn::Error when neither can be made, and
  // WebviewNotResponding when the runtime does not answer in time.
  Environment createEnvironment(const std::optional<std::filesystem::path> &dataFolder,
                                const LogFn &log);

private:
  std::string tryEnvironment(const wchar_t *dataFolder,
                             const ComPtr<ICoreWebView2EnvironmentOptions> &options,
                             ComPtr<ICoreWebView2Environment> &out);

  using CreateEnvironmentFn =
      HRESULT(STDAPICALLTYPE *)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions *,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler *);
  HMODULE mModule = nullptr;
  CreateEnvironmentFn mCreateEnvironment = nullptr;
};

// The controller of a webview in `window`. Throws tirn::Error when it cannot
// be made, and WebviewNotResponding when the runtime does not answer in time.
ComPtr<ICoreWebView2Controller> createController(ICoreWebView2Environment &environment,
                                                 HWND window);

} // namespace tirnhud::webview2
