// Custom-scheme serving for the GTK shell: the page's own scheme answered
// from the embedded files, and the responder through which a host scheme
// handler answers from any thread.
#pragma once

#include "shell/shell.hpp"

#include <tirn/owned.hpp>

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tirnhud {

// The embedded page's private scheme and host: tirnhud://app/index.html.
inline constexpr const char *kPageScheme = "tirnhud";
inline constexpr const char *kPageHost = "app";

template <class T> using GRef = tirn::Owned<T, g_object_unref>;

// True for URLs of the embedded page (its private scheme and host).
bool isPageUrl(const char *uri);

// Answers `request` with `response`. UI thread.
void finishRequest(WebKitURISchemeRequest *request, SchemeResponse response);

// Answers a request of the page's own scheme from `files`: GET only, and
// only for the page's own host; every file carries `contentSecurityPolicy`.
void servePage(WebKitURISchemeRequest *request, const std::string &uri, const std::string &method,
               const EmbeddedFiles &files, const std::string &contentSecurityPolicy);

// Lets responders, which may outlive the shell on reader threads, find out
// whether it still exists.
struct ResponderLifeline {
  std::mutex lock;
  Shell *shell = nullptr; // guarded by lock; cleared when the shell goes
};

// Answers one custom-scheme request from any thread; the answer is finished
// on the UI thread. Dropped unanswered, it answers 500.
class GtkResponder final : public SchemeResponder {
public:
  GtkResponder(std::shared_ptr<ResponderLifeline> lifeline, WebKitURISchemeRequest *request);
  ~GtkResponder() override;
  void respond(SchemeResponse response) override;

private:
  void finish(SchemeResponse response);
  std::shared_ptr<ResponderLifeline> mLifeline;
  WebKitURISchemeRequest *mRequest; // owned reference, released on the UI thread
  std::atomic<bool> mAnswered{false};
};

} // namespace tirnhud
