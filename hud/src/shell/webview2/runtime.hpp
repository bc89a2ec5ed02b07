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
  // CreateCoreWebView2EnvironmentWithOptions.
  using CreateEnvironmentFn =
      HRESULT(STDAPICALLTYPE *)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions *,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler *);

  // Loads WebView2Loader.dll from beside the executable; a missing loader is
  // reported by createEnvironment().
  Runtime();
  // Creates environments through `create` (a stand-in for the loader's).
  explicit Runtime(CreateEnvironmentFn create);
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
  //
  // A WM_QUIT taken from the queue while waiting ends that wait (the usual
  // environment is then made) and is held back, so that it does not end the
  // waits after it as well: releaseHeldQuit() posts it again.
  Environment createEnvironment(const std::optional<std::filesystem::path> &dataFolder,
                                const LogFn &log);

  // The composition controller of a webview drawn as visuals of `window`
  // (visual hosting). Throws tirn::Error when it cannot be made (a runtime
  // without visual hosting included), and WebviewNotResponding when the
  // runtime does not answer in time.
  ComPtr<ICoreWebView2CompositionController>
  createCompositionController(ICoreWebView2Environment &environment, HWND window);

  // Posts the WM_QUIT held back during creation, if any, for the loop proper.
  // Once the webview exists (or its creation failed).
  void releaseHeldQuit();

private:
  std::string tryEnvironment(const wchar_t *dataFolder,
                             const ComPtr<ICoreWebView2EnvironmentOptions> &options,
                             ComPtr<ICoreWebView2Environment> &out);

  HMODULE mModule = nullptr;
  CreateEnvironmentFn mCreateEnvironment = nullptr;
  std::optional<int> mHeldQuit; // UI thread: the exit code of a WM_QUIT taken while waiting
};

} // namespace tirnhud::webview2
