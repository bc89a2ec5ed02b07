// The webview's requests the host answers itself, through WebResourceRequested
// on two local origins: the embedded page, from memory, and the "hudcache"
// images, through the cache scheme's handler (which may answer from another
// thread; the answer is put on the UI thread).
//
// Threading: UI thread, except that a cache answer may come from any thread.
// The object outlives every request it was handed (the shell owns it).
#pragma once

#include "shell/shell.hpp"
#include "shell/webview2/com_support.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tirnhud::webview2 {

// The page's origin, and the origin WebView2 gives the cache scheme's URLs
// (custom schemes are served as https://{scheme}.localhost).
inline constexpr char kPageOrigin[] = "https://tirnhud.localhost";
std::string cacheOrigin();

class LocalRequests {
public:
  using Dispatch = std::function<bool(std::function<void()>)>;
  using Warn = std::function<void(const std::string &)>;
  // `dispatch` runs a task on the UI thread; `warn` hears answers that
  // could not be given.
  LocalRequests(Dispatch dispatch, Warn warn);

  // Before install().
  void setPage(EmbeddedFiles files, std::string contentSecurityPolicy);
  void setCacheHandler(std::shared_ptr<SchemeHandler> handler);

  // Filters both origins of `webview` and answers their requests from now on.
  void install(ICoreWebView2 &webview, ComPtr<ICoreWebView2Environment> environment);

  // Puts `response` as the answer of the request in `args` (UI thread).
  void answer(const ComPtr<ICoreWebView2WebResourceRequestedEventArgs> &args,
              const SchemeResponse &response);
  bool dispatch(std::function<void()> task) { return mDispatch(std::move(task)); }

private:
  void onRequested(ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args);
  void answerCache(const ComPtr<ICoreWebView2WebResourceRequestedEventArgs> &args,
                   const std::string &method, const std::string &url);
  void answerPage(const ComPtr<ICoreWebView2WebResourceRequestedEventArgs> &args,
                  const std::string &url);

  const Dispatch mDispatch;
  const Warn mWarn;
  EmbeddedFiles mFiles;                          // set before install()
  std::string mContentSecurityPolicy;            // set before install()
  std::shared_ptr<SchemeHandler> mCacheHandler;  // set before install()
  ComPtr<ICoreWebView2Environment> mEnvironment; // UI thread
};

} // namespace tirnhud::webview2
