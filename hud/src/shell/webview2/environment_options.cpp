/*
 * Makes the options object the WebView2 runtime reads when it creates an environment. Options is a
 * COM object answering two option interfaces. It keeps the browser arguments, language and
 * crash-reporting flag it was built with and lets the runtime read or overwrite them. It reports a
 * fixed target version and no single sign-on, and refuses to change either. Strings go out as
 * fresh CoTaskMemAlloc copies that the caller frees.
 */
#include "shell/webview2/environment_options.hpp"

#include <cstring>

namespace tirnhud::webview2 {

namespace {

// The runtime the SDK's headers were made for (the SDK's own
// CORE_WEBVIEW_TARGET_PRODUCT_VERSION): older runtimes are refused.
constexpr wchar_t kTargetVersion[] = L"131.0.2903.40";

HRESULT copyOut(const std::wstring &text, LPWSTR *out) {
  if (!out)
    return E_POINTER;
  // Counts the terminating zero: a 3-character text needs 4 wide characters, 8 bytes, and the copy
  // includes the zero.
  auto bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out)
    return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

class Options final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions3> {
public:
  Options(std::wstring arguments, std::wstring language, bool crash)
      : ComObject({IID_ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions3}),
        mArguments(std::move(arguments)), mLanguage(std::move(language)), mCrash(crash) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR *value) override {
    return copyOut(mArguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // A null string from the runtime is stored as empty.
    mArguments = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR *value) override {
    return copyOut(mLanguage, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    mLanguage = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR *value) override {
    return copyOut(kTargetVersion, value);
  }
  // The target version is fixed, so setting it is refused.
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL *allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL *value) override {
    *value = mCrash ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) override {
    mCrash = value != FALSE;
    return S_OK;
  }

private:
  std::wstring mArguments;
  std::wstring mLanguage;
  bool mCrash;
};

} // namespace

ComPtr<ICoreWebView2EnvironmentOptions> makeEnvironmentOptions(const std::wstring &arguments,
                                                               const std::wstring &language,
                                                               bool customCrashReporting) {
  // adopt wraps the new object without calling AddRef.
  return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
      new Options(arguments, language, customCrashReporting));
}

} // namespace tirnhud::webview2
