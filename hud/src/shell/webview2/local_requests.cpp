/*
 * Serves the webview's requests to the page origin and the cache origin from inside the host.
 * install() adds a filter for each origin and routes matching requests to onRequested(), which
 * sends cache-origin URLs to answerCache() and all else to answerPage(). Page requests are
 * answered at once from the embedded files. Cache requests are deferred and handed to the scheme
 * handler with a Responder, which may answer from any thread but completes on the UI thread
 * through the dispatch function. answer() turns a SchemeResponse into a WebView2 response backed
 * by an in-memory stream.
 */
#include "shell/webview2/local_requests.hpp"

#include "platform/win_util.hpp"

#include <tirn/http_status.hpp>
#include <tirn/url_path.hpp>

#include <shlwapi.h>

#include <atomic>

namespace tirnhud::webview2 {

namespace {

// Each header becomes one CRLF-terminated line, the form CreateWebResourceResponse takes; no
// headers give an empty string.
std::string headersText(const std::vector<std::pair<std::string, std::string>> &headers) {
  std::string out;
  for (const auto &[name, value] : headers)
    out += name + ": " + value + "\r\n";
  return out;
}

// Statuses the host does not name itself answer as a failure of its own.
std::string reasonFor(int status) {
  const std::string_view phrase = tirn::http::reasonPhrase(status);
  return phrase.empty() ? "Internal Server Error" : std::string(phrase);
}

// Answers one request of the cache scheme on the UI thread, whichever thread
// responds; unanswered it answers 500.
class Responder final : public SchemeResponder {
public:
  Responder(LocalRequests &requests, ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
            ComPtr<ICoreWebView2Deferral> deferral)
      : mRequests(requests), mArgs(std::move(args)), mDeferral(std::move(deferral)) {}
  ~Responder() override {
    // exchange lets only the first of respond() and the destructor send, so one answer goes out
    // even when they race; a responder dropped unanswered yields 500.
    if (!mAnswered.exchange(true))
      send(SchemeResponse{500, {{"Cache-Control", "no-store"}}, {}});
  }
  void respond(SchemeResponse response) override {
    if (!mAnswered.exchange(true))
      send(std::move(response));
  }

private:
  void send(SchemeResponse response) {
    // Held in a local so the task does not capture this: the Responder may be destroyed before the
    // task runs, while LocalRequests must outlive the task.
    LocalRequests &requests = mRequests;
    // The args and deferral move into the task, so their references are released on the UI thread
    // after Complete().
    requests.dispatch([&requests, args = std::move(mArgs), deferral = std::move(mDeferral),
                       response = std::move(response)] {
      requests.answer(args, response);
      if (deferral)
        deferral->Complete();
    });
  }

  LocalRequests &mRequests;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> mArgs; // released on the UI thread
  ComPtr<ICoreWebView2Deferral> mDeferral;
  std::atomic<bool> mAnswered{false};
};

} // namespace

std::string cacheOrigin() {
  // onRequested() tests URLs against this origin plus a slash, and install() filters on it.
  return std::string("https://") + kCacheScheme + ".localhost";
}

LocalRequests::LocalRequests(Dispatch dispatch, Warn warn)
    : mDispatch(std::move(dispatch)), mWarn(std::move(warn)) {}

void LocalRequests::setPage(EmbeddedFiles files, std::string contentSecurityPolicy) {
  mFiles = std::move(files);
  mContentSecurityPolicy = std::move(contentSecurityPolicy);
}

void LocalRequests::setCacheHandler(std::shared_ptr<SchemeHandler> handler) {
  mCacheHandler = std::move(handler);
}

void LocalRequests::install(ICoreWebView2 &webview, ComPtr<ICoreWebView2Environment> environment) {
  mEnvironment = std::move(environment);
  // The wildcard after each origin lets every path through, for all resource kinds.
  for (const std::string &origin : {std::string(kPageOrigin), cacheOrigin()})
    webview.AddWebResourceRequestedFilter(win::widen(origin + "/*").c_str(),
                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // The token is not kept, so the handler stays registered for the webview's life.
  EventRegistrationToken token;
  webview.add_WebResourceRequested(
      makeHandler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2 *,
                  ICoreWebView2WebResourceRequestedEventArgs *>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2 *, ICoreWebView2WebResourceRequestedEventArgs *args) {
            onRequested(ComPtr<ICoreWebView2WebResourceRequestedEventArgs>(args));
            return S_OK;
          })
          .get(),
      &token);
}

void LocalRequests::onRequested(ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  args->get_Request(request.put());
  CoString uri, method;
  request->get_Uri(uri.put());
  request->get_Method(method.put());
  const std::string url = win::narrow(uri.get());
  // rfind at position 0 is a prefix test; a URL equal to cacheOrigin() with no slash goes to
  // answerPage().
  if (url.rfind(cacheOrigin() + "/", 0) == 0)
    answerCache(args, win::narrow(method.get()), url);
  else
    answerPage(args, url);
}

void LocalRequests::answerCache(const ComPtr<ICoreWebView2WebResourceRequestedEventArgs> &args,
                                const std::string &method, const std::string &url) {
  ComPtr<ICoreWebView2Deferral> deferral;
  // Taken before the handler runs, so the request stays open until the Responder completes it.
  args->GetDeferral(deferral.put());
  auto responder = std::make_shared<Responder>(*this, args, deferral);
  // With no handler, it answers 404 at once, still through the UI-thread dispatch.
  if (!mCacheHandler) {
    responder->respond(SchemeResponse{404, {{"Cache-Control", "no-store"}}, {}});
    return;
  }
  mCacheHandler->handle(SchemeRequest{method, url, "hud"}, responder);
}

void LocalRequests::answerPage(const ComPtr<ICoreWebView2WebResourceRequestedEventArgs> &args,
                               const std::string &url) {
  std::string path(tirn::urlPath(url));
  // A URL path such as /app/main.js becomes app/main.js, the key form of mFiles; "/" or an empty
  // path becomes index.html.
  if (!path.empty() && path.front() == '/')
    path.erase(0, 1);
  if (path.empty())
    path = "index.html";
  auto it = mFiles.find(path);
  SchemeResponse response;
  if (it == mFiles.end()) {
    // Unknown files answer 404 with an empty body and no headers.
    response.status = 404;
  } else {
    response.body.assign(it->second.bytes);
    response.headers = {{"Content-Type", it->second.mime}, {"Cache-Control", "no-store"}};
    if (!mContentSecurityPolicy.empty())
      response.headers.emplace_back("Content-Security-Policy", mContentSecurityPolicy);
  }
  answer(args, response);
}

void LocalRequests::answer(const ComPtr<ICoreWebView2WebResourceRequestedEventArgs> &args,
                           const SchemeResponse &response) {
  // SHCreateMemStream copies the body bytes, so the stream does not depend on response after this
  // returns.
  ComPtr<IStream> stream =
      ComPtr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE *>(response.body.data()),
                                               static_cast<UINT>(response.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> out;
  // Needs mEnvironment, so install() must run before any answer.
  HRESULT hr = mEnvironment->CreateWebResourceResponse(
      stream.get(), response.status, win::widen(reasonFor(response.status)).c_str(),
      win::widen(headersText(response.headers)).c_str(), out.put());
  if (SUCCEEDED(hr))
    args->put_Response(out.get());
  else
    mWarn("webview2: could not answer a request: " + win::hresultText(hr));
}

} // namespace tirnhud::webview2
