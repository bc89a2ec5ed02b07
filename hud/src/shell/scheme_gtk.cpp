/*
 * Answers WebKit custom-scheme requests. servePage maps the URL path to an embedded file and
 * replies at once, while GtkResponder keeps a reference to a request answered later, possibly from
 * another thread. Every reply passes through finishRequest, which wraps the body in a memory
 * stream and copies status and headers into a WebKit response. A responder replies at most once,
 * with a no-store 500 if destroyed unanswered, and only while its lifeline still names a shell.
 */
#include "shell/scheme_gtk.hpp"

#include <tirn/url_path.hpp>

namespace tirnhud {

namespace {

SchemeResponse noStore(int status) {
  return SchemeResponse{status, {{"Cache-Control", "no-store"}}, {}};
}

} // namespace

bool isPageUrl(const char *uri) {
  std::string origin = std::string(kPageScheme) + "://" + kPageHost + "/";
  // Compares just the first origin.size() characters; a shorter uri fails, and a null uri gives
  // false.
  return uri && std::string_view(uri).substr(0, origin.size()) == origin;
}

void finishRequest(WebKitURISchemeRequest *request, SchemeResponse response) {
  // The body moves to the heap and is freed by the GBytes free function, so the stream reads it
  // without copying.
  auto *body = new std::string(std::move(response.body));
  GBytes *bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string *>(p); }, body);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gsize size = g_bytes_get_size(bytes);
  // The memory stream holds its own reference to the bytes, so dropping ours keeps the body alive
  // for the stream.
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto &[name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers); // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void servePage(WebKitURISchemeRequest *request, const std::string &uri, const std::string &method,
               const EmbeddedFiles &files, const std::string &contentSecurityPolicy) {
  const std::string path(tirn::urlPath(uri));
  tirn::Owned<char, g_free> decoded(g_uri_unescape_string(path.c_str(), nullptr));
  std::string key = decoded ? decoded.get() : "";
  // Strips every leading slash, so "/a.css" and "//a.css" both look up "a.css"; a bare "/" serves
  // index.html.
  while (!key.empty() && key.front() == '/')
    key.erase(key.begin());
  if (key.empty())
    key = "index.html";
  auto file = files.find(key);
  // Only the page itself may load page files, and only by GET.
  std::string host = uri.substr(0, uri.find('/', std::string(kPageScheme).size() + 3));
  if (method != "GET" || file == files.end() ||
      host != std::string(kPageScheme) + "://" + kPageHost) {
    // A non-GET method answers 405 even when the file exists; a missing file or foreign host
    // answers 404.
    finishRequest(request, noStore(method != "GET" ? 405 : 404));
    return;
  }
  SchemeResponse answer;
  answer.status = 200;
  answer.headers = {{"Content-Type", file->second.mime},
                    {"Cache-Control", "no-store"},
                    {"X-Content-Type-Options", "nosniff"}};
  if (!contentSecurityPolicy.empty())
    answer.headers.emplace_back("Content-Security-Policy", contentSecurityPolicy);
  answer.body.assign(file->second.bytes);
  finishRequest(request, std::move(answer));
}

GtkResponder::GtkResponder(std::shared_ptr<ResponderLifeline> lifeline,
                           WebKitURISchemeRequest *request)
    : mLifeline(std::move(lifeline)), mRequest(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

GtkResponder::~GtkResponder() {
  if (!mAnswered.exchange(true))
    finish(noStore(500));
}

void GtkResponder::respond(SchemeResponse response) {
  if (!mAnswered.exchange(true))
    finish(std::move(response));
}

void GtkResponder::finish(SchemeResponse response) {
  std::lock_guard lock(mLifeline->lock);
  // Without the shell nobody waits for the answer any more; the request's
  // reference is then left to process exit (it may only be released on the
  // UI thread).
  Shell *shell = mLifeline->shell;
  if (!shell)
    return;
  auto task = [request = mRequest, response = std::move(response)]() mutable {
    finishRequest(request, std::move(response));
    // Releases the reference taken in the constructor, after the request is finished.
    g_object_unref(request);
  };
  if (shell->isUiThread()) {
    task();
    return;
  }
  // After the loop has ended nobody waits for the answer; the request
  // reference is then left to process exit.
  shell->dispatch(std::move(task));
}

} // namespace tirnhud
