// The GTK/WebKitGTK shell with a real webview under Xvfb: the injected
// window.tirnHost (commands with answers and rejections, events in order
// from another thread, cacheUrl), the embedded page behind its private
// scheme with the content security policy as a response header, and a
// custom scheme answered from another thread.
#include <gtest/gtest.h>

#include "shell/shell.hpp"
#include "shell_test_support.hpp"
#include <tirn/error.hpp>

#include <atomic>
#include <thread>

using namespace tirnhud;
using namespace std::chrono_literals;

namespace {

constexpr const char *kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge</title>
<script>window.inlineRan = true;</script>
<script type="module" src="app.js"></script>
</head><body style="margin:0;background:transparent"></body></html>)HTML";

constexpr const char *kApp = R"JS(
const host = window.tirnHost;
const results = {};
results.hostBeforeScripts = typeof host === 'object' && typeof host.invoke === 'function';
results.inlineBlocked = window.inlineRan !== true;
try { window.tirnHost = null; } catch (e) {}
results.hostKept = window.tirnHost === host;
const seen = [];
await host.listen('test://n', (p) => seen.push(p.n));
const off = await host.listen('test://n', () => results.unlistenBroken = true);
off();
results.echo = await host.invoke('echo', { a: 1, s: 'grüße' });
try { await host.invoke('fail', {}); results.failed = null; } catch (e) { results.failed = e; }
results.nothing = await host.invoke('nothing');
results.cacheUrl = host.cacheUrl('/tmp/some dir/ä.png');
results.cacheUrlEmpty = host.cacheUrl('');
results.cacheUrlNull = host.cacheUrl(null);
const load = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve({ ok: true, width: img.naturalWidth });
  img.onerror = () => resolve({ ok: false });
  img.src = src;
});
results.image = await load(host.cacheUrl('/tmp/some dir/ä.png'));
results.missing = await load(host.cacheUrl('/tmp/missing.png'));
results.dropped = await load(host.cacheUrl('/tmp/drop.png'));
try { await fetch(host.cacheUrl('/tmp/some dir/ä.png')); results.fetchBlocked = false; }
catch (e) { results.fetchBlocked = true; }
results.pageMissing = await fetch('missing.js').then((r) => r.status, () => 'error');
// The webview stays on the page: navigation elsewhere is refused.
location.href = 'data:text/html,<script>window.webkit.messageHandlers.tirnHost.postMessage("{}")</script>';
await new Promise((resolve) => setTimeout(resolve, 300));
results.stayed = location.href;
await host.listen('test://done', () =>
  host.invoke('report', { what: 'events', count: seen.length,
                          ordered: seen.every((v, i) => v === i) }));
await host.invoke('report', { what: 'ready', results });
)JS";

// 1x1 PNG.
constexpr const char *kPngBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
                                   "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

std::string png() {
  gsize len = 0;
  guchar *raw = g_base64_decode(kPngBase64, &len);
  std::string bytes(reinterpret_cast<char *>(raw), len);
  g_free(raw);
  return bytes;
}

// Answers from a thread of its own, as the image cache does.
class ThreadedImages : public SchemeHandler {
public:
  void handle(SchemeRequest request, std::shared_ptr<SchemeResponder> responder) override {
    {
      std::lock_guard lock(mLock);
      mRequests.push_back(request);
    }
    std::thread([request, responder] {
      if (request.uri == "hudcache://localhost/%2Ftmp%2Fdrop.png")
        return; // dropped without an answer: the shell answers 500
      if (request.uri == "hudcache://localhost/%2Ftmp%2Fsome%20dir%2F%C3%A4.png")
        responder->respond(
            {200, {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}}, png()});
      else
        responder->respond({404, {{"Cache-Control", "no-store"}}, {}});
    }).detach();
  }
  std::vector<SchemeRequest> requests() {
    std::lock_guard lock(mLock);
    return mRequests;
  }

private:
  std::mutex mLock;
  std::vector<SchemeRequest> mRequests;
};

} // namespace

// One shell showing the test page under the given policy; collects what the
// page reports.
struct BridgePage {
  static constexpr int kEvents = 5000;
  test::LogRecord log;
  std::unique_ptr<Shell> shell = createShell();
  std::shared_ptr<ThreadedImages> images = std::make_shared<ThreadedImages>();
  Json ready;
  Json events;
  std::thread emitter;
  bool loaded = false;
  std::string loadError;

  explicit BridgePage(const std::string &csp) {
    shell->setLog(log.fn());
    shell->setEmbeddedFiles({{"index.html", {kIndex, "text/html; charset=utf-8"}},
                             {"app.js", {kApp, "text/javascript; charset=utf-8"}}});
    shell->setCacheHandler(images);
    shell->setCommandHandler([this](const std::string &name, const Json &args) -> Json {
      EXPECT_TRUE(shell->isUiThread());
      if (name == "echo")
        return Json{{"got", args}};
      if (name == "fail")
        throw tirn::Error("no such thing", {"because"});
      if (name == "nothing")
        return nullptr;
      if (name == "report" && args["what"] == "ready") {
        ready = args["results"];
        // Events from another thread, as the IPC pump emits them.
        emitter = std::thread([this] {
          for (int i = 0; i < kEvents; ++i)
            shell->emit("test://n", Json{{"n", i}});
          shell->emit("test://done", nullptr);
        });
        return nullptr;
      }
      if (name == "report" && args["what"] == "events") {
        events = args;
        return nullptr;
      }
      throw tirn::Error("unknown command " + name);
    });
    shell->setLoadHandler([this](bool ok, const std::string &error) {
      loaded = ok;
      loadError = error;
    });
    shell->createWindow(WindowOptions{"hud", "tirnHUD", 320, 200, csp, std::nullopt});
    shell->window().show();
    shell->loadPage("index.html");
  }
  ~BridgePage() {
    if (emitter.joinable())
      emitter.join();
  }
};

TEST(ShellBridge, PageCommandsEventsAndSchemes) {
  auto probe = createShell(); // only for the scheme's policy sources
  std::string csp = "default-src 'self'; script-src 'self'; img-src 'self'";
  for (const auto &s : probe->cacheSources())
    csp += " " + s;
  csp += "; connect-src 'self'; object-src 'none'";
  probe.reset();
  BridgePage page(csp);
  auto &shell = page.shell;
  auto &ready = page.ready;
  auto &events = page.events;
  auto &log = page.log;
  auto &images = page.images;
  const int kEvents = BridgePage::kEvents;

  ASSERT_TRUE(test::pumpUntil([&] { return !ready.is_null(); }, 60s))
      << "page never reported; load error: " << page.loadError << "\n"
      << log.dump();
  EXPECT_TRUE(page.loaded) << page.loadError;

  // The bridge exists before any page script and cannot be replaced.
  EXPECT_EQ(ready["hostBeforeScripts"], true);
  EXPECT_EQ(ready["hostKept"], true);
  // The response header's policy holds: the inline script never ran; the
  // image scheme serves images, not fetches.
  EXPECT_EQ(ready["inlineBlocked"], true);
  EXPECT_EQ(ready["fetchBlocked"], true);
  // Commands: JSON answer, the error text as a string, null.
  EXPECT_EQ(ready["echo"], Json::parse(R"({"got":{"a":1,"s":"grüße"}})"));
  EXPECT_EQ(ready["failed"], "no such thing: because");
  EXPECT_TRUE(ready["nothing"].is_null());
  // cacheUrl and the request the image handler saw.
  EXPECT_EQ(ready["cacheUrl"], "hudcache://localhost/%2Ftmp%2Fsome%20dir%2F%C3%A4.png");
  EXPECT_EQ(ready["cacheUrlEmpty"], "");
  EXPECT_EQ(ready["cacheUrlNull"], "");
  EXPECT_EQ(ready["image"], Json::parse(R"({"ok":true,"width":1})"));
  EXPECT_EQ(ready["missing"]["ok"], false);
  EXPECT_EQ(ready["dropped"]["ok"], false);
  EXPECT_EQ(ready["pageMissing"], 404);
  EXPECT_EQ(ready["stayed"], "tirnhud://app/index.html");
  EXPECT_TRUE(log.contains("warn refused navigation to data:text/html,")) << log.dump();
  EXPECT_FALSE(ready.contains("unlistenBroken"));
  auto requests = images->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].uri, "hudcache://localhost/%2Ftmp%2Fsome%20dir%2F%C3%A4.png");
  EXPECT_EQ(requests[0].webviewLabel, "hud");

  // Every event from the other thread arrived, in order.
  ASSERT_TRUE(test::pumpUntil([&] { return !events.is_null(); }, 60s)) << log.dump();
  EXPECT_EQ(events["count"], kEvents);
  EXPECT_EQ(events["ordered"], true);
  page.emitter.join();

  // Quit from another thread ends run() with its code; afterwards the shell
  // refuses work instead of queueing it forever.
  std::thread quitter([&] { shell->quit(7); });
  EXPECT_EQ(shell->run(), 7);
  quitter.join();
  EXPECT_FALSE(shell->dispatch([] {}));
  EXPECT_FALSE(shell->emit("test://late", nullptr));
  std::string late;
  std::thread([&] {
    try {
      runOnUi(*shell, [] { return 1; });
      late = "ran";
    } catch (const ShuttingDown &) {
      late = "shutting down";
    }
  }).join();
  EXPECT_EQ(late, "shutting down");
}

// The negative control: without the header the same page runs its inline
// script, so the policy above came from the header.
TEST(ShellBridge, PolicyComesFromTheResponseHeader) {
  BridgePage page("");
  ASSERT_TRUE(test::pumpUntil([&] { return !page.ready.is_null(); }, 60s)) << page.log.dump();
  EXPECT_EQ(page.ready["inlineBlocked"], false);
  ASSERT_TRUE(test::pumpUntil([&] { return !page.events.is_null(); }, 60s));
}

TEST(ShellBridge, RunOnUiFromAnotherThread) {
  auto shell = createShell();
  shell->createWindow(WindowOptions{});
  std::atomic<int> answer{0};
  std::string error;
  std::thread worker([&] {
    answer = runOnUi(*shell, [&] { return shell->isUiThread() ? 42 : -1; });
    try {
      runOnUi(*shell, []() -> int { throw tirn::Error("inside"); });
    } catch (const tirn::Error &e) {
      error = e.what();
    }
    shell->quit(0);
  });
  EXPECT_EQ(shell->run(), 0);
  worker.join();
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(error, "inside");
}
