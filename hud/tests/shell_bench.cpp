// Throughput of the window shell's event path (emit from another thread ->
// batched evaluation -> the page's listeners) and the time to a loaded page,
// with a real webview. Prints figures; asserts nothing about speed.
//
//   tests/tools/with-xvfb.sh --wm --compositor -- build/linux/hud/tirnhud_shell_bench [events]
#include "shell/shell.hpp"

#include <tirn/error.hpp>

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace tirnhud;
using Clock = std::chrono::steady_clock;

namespace {

// Loads app.js as a module script, which is what allows the top-level await used in kApp.
constexpr const char *kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="app.js"></script></head>
<body style="margin:0;background:transparent"></body></html>)HTML";

constexpr const char *kApp = R"JS(
const h = window.tirnHost;
let count = 0, last = -1, ordered = true;
await h.listen('hud://ipc', (p) => { if (p.n !== last + 1) ordered = false; last = p.n; count++; });
await h.listen('bench://end', () => h.invoke('done', { count, ordered }));
await h.invoke('ready', {});
)JS";

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Checks done before each turn. Because the loop iteration may block until some source fires, the
// limit is only checked between dispatches. Returns false on timeout.
bool pumpUntil(const std::function<bool()> &done, double limitMs) {
  auto start = Clock::now();
  while (!done()) {
    if (msSince(start) > limitMs)
      return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  // atoi turns a non-numeric argument into 0; without an argument the run is 100000 events.
  const int events = argc > 1 ? std::atoi(argv[1]) : 100000;
  try {
    auto shell = createShell();
    shell->setEmbeddedFiles({{"index.html", {kIndex, "text/html; charset=utf-8"}},
                             {"app.js", {kApp, "text/javascript; charset=utf-8"}}});
    // Counts ready calls across loads, so each load needs a fresh ready beyond its own `before`.
    int readies = 0;
    Json done;
    // Answers null to every command; done stays null until the page sends its done report.
    shell->setCommandHandler([&](const std::string &name, const Json &args) -> Json {
      if (name == "ready")
        ++readies;
      if (name == "done")
        done = args;
      return nullptr;
    });
    bool loaded = false;
    shell->setLoadHandler([&](bool ok, const std::string &) { loaded = ok; });
    shell->createWindow(WindowOptions{"hud", "tirnHUD", 960, 640, "default-src 'self'", {}});
    shell->window().show();

    // Cold load (starts the web process), then a warm reload.
    for (const char *label : {"cold", "warm"}) {
      // Reset so the warm reload cannot pass on the cold load's flag.
      loaded = false;
      int before = readies;
      auto t0 = Clock::now();
      shell->loadPage("index.html");
      if (!pumpUntil([&] { return loaded; }, 30000))
        throw tirn::Error(std::string("the page did not load (") + label + ")");
      // Taken when the load handler fired; the second printed figure runs on until the page called
      // ready.
      double loadMs = msSince(t0);
      if (!pumpUntil([&] { return readies > before; }, 30000))
        throw tirn::Error("the page never became ready");
      std::printf("page load (%s): loaded %.1f ms, bridge ready %.1f ms\n", label, loadMs,
                  msSince(t0));
    }

    // Frames shaped like the forwarder's, emitted from another thread.
    auto t0 = Clock::now();
    // Emits off the UI thread while the main thread pumps; n equals i, so the page can check the
    // order.
    std::thread producer([&] {
      for (int i = 0; i < events; ++i)
        shell->emit("hud://ipc",
                    Json{{"n", i},
                         {"frame",
                          {{"t", "message.new"},
                           {"seq", i},
                           {"message", {{"id", std::to_string(i)}, {"text", "hello there"}}}}}});
      // The page answers this marker with its count, so the count covers only events delivered
      // before the marker.
      shell->emit("bench://end", nullptr);
    });
    bool finished = pumpUntil([&] { return !done.is_null(); }, 120000);
    // Joined before any throw, because destroying a joinable std::thread calls std::terminate.
    producer.join();
    if (!finished)
      throw tirn::Error("the page did not receive every event in time");
    double ms = msSince(t0);
    // For example, 100000 events in 2000 ms gives 50000 events/s.
    std::printf("events into the page: %d in %.1f ms = %.0f events/s (received %d, in order: %s)\n",
                events, ms, events / (ms / 1000.0), done["count"].get<int>(),
                done["ordered"].get<bool>() ? "yes" : "no");
    // The exit code depends only on the count; out-of-order delivery only shows in the printed
    // line.
    return done["count"].get<int>() == events ? 0 : 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
}
