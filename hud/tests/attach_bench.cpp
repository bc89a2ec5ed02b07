// Figures of the attach tracker (prints, asserts nothing):
//   1. one decision of the pure rules (median µs);
//   2. one full classification on the X server: foreground, window facts,
//      monitor (median µs);
//   3. a game window dragged at 60 Hz: time from the move request to the
//      overlay's move request made by follow mode (p50/p99 ms).
// Run under an X server with a window manager:
//   tests/tools/with-xvfb.sh --wm -- attach_bench GAME_PROGRAM
#include "attach/classify.hpp"
#include "attach/tracker.hpp"
#include "attach/window_system.hpp"
#include "glib_dispatch.hpp"
#include "platform/x11.hpp"

#include <tirn/error.hpp>
#include <tirn/testing/child_process.hpp>

#include <glib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tirnhud::attach;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const auto index = std::size_t(p * double(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

template <class F> double medianMicros(int runs, F f) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return percentile(samples, 0.5);
}

template <class F> bool loopUntil(F done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(200us);
  return done();
}

// The overlay: a real window on a connection of its own, moved on every
// follow-mode bounds change; the time of each move request is kept.
class BenchOverlay final : public FollowTarget {
public:
  BenchOverlay() {
    mConn = xcb_connect(nullptr, nullptr);
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(mConn)).data;
    mWindow = xcb_generate_id(mConn);
    const std::uint32_t values[] = {1};
    xcb_create_window(mConn, XCB_COPY_FROM_PARENT, mWindow, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(mConn, mWindow);
    xcb_flush(mConn);
  }
  ~BenchOverlay() override { xcb_disconnect(mConn); }
  std::deque<std::pair<Rect, Clock::time_point>> moves;

  void setAttachedWindow(std::optional<WindowId>) override {}
  void setBounds(const Rect &r) override {
    const std::uint32_t values[] = {std::uint32_t(r.x), std::uint32_t(r.y), r.width, r.height};
    xcb_configure_window(mConn, mWindow,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(mConn);
    moves.emplace_back(r, Clock::now());
  }
  bool bench() const override { return false; }
  bool shown() const override { return true; }
  void setShown(bool) override {}
  void contentGate() override {}
  void closePanelWithoutHandBack() override {}

private:
  xcb_connection_t *mConn = nullptr;
  xcb_window_t mWindow = 0;
};

// The stand-in game with its window's id; ended with the returned object.
// Null when it does not start or show its window.
std::unique_ptr<tirn::testing::ChildProcess> startGame(const char *program, xcb_window_t &window) {
  std::unique_ptr<tirn::testing::ChildProcess> game;
  try {
    game = std::make_unique<tirn::testing::ChildProcess>(tirn::testing::ChildOptions{
        {program, "--size", "1916x1050"}, {}, tirn::testing::ChildOptions::Input::Null});
  } catch (const tirn::Error &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return nullptr;
  }
  if (!game->pump(30s, [&] { return game->out().find('\n') != std::string::npos; }))
    return nullptr;
  window = xcb_window_t(std::stoul(game->out().substr(7), nullptr, 16));
  return game;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: attach_bench GAME_PROGRAM (under an X server)\n");
    return 2;
  }
  // 1. The decision alone.
  WindowFacts facts;
  facts.exe = "/home/player/games/some-game/bin/game";
  facts.rect = Rect{0, 0, 1920, 1080};
  facts.monitor =
      MonitorRecord{0, "primary", 96, 1.0, Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, true};
  AttachSettings settings;
  settings.blacklist = {"/usr/bin/a", "/usr/bin/b", "/opt/c/d"};
  volatile bool sink = false;
  const double decision = medianMicros(
      20000, [&] { sink = classify(facts, settings, ClassifyOptions{true}).has_value(); });
  std::printf("attach decision (pure rules): median %.2f us\n", decision);

  // 2. A full classification against the X server.
  xcb_window_t gameWindow = 0;
  const auto game = startGame(argv[1], gameWindow);
  if (!game) {
    std::fprintf(stderr, "could not start the game program\n");
    return 1;
  }
  const std::string id = std::to_string(gameWindow);
  tirn::testing::run(
      {{"xdotool", "windowactivate", "--sync", id, "windowmove", "--sync", id, "0", "0"},
       {},
       tirn::testing::ChildOptions::Input::Null},
      30s);
  auto system = createWindowSystem();
  BenchOverlay overlay;
  const tirn::x11::DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  auto desktop = tirnhud::x11::createDesktopQueries(display.get(), [] { return 1; });
  TrackerHooks hooks;
  hooks.monitors = [&] { return desktop->monitors(); };
  hooks.emit = [](const tirnhud::Json &) { return true; };
  hooks.dispatchAfter = tirnhud::glibDispatchAfter;
  auto tracker = Tracker::create(*system, &overlay, hooks, true);
  tracker->start();
  if (!loopUntil([&] { return !tracker->state()["attached"].is_null(); }, 10s)) {
    std::fprintf(stderr, "the game did not attach: %s\n", tracker->state().dump().c_str());
    game->stop(10s);
    return 1;
  }
  const double full = medianMicros(500, [&] { tracker->classify(); });
  std::printf("attach classification (X11, full): median %.1f us\n", full);

  // 3. A drag at 60 Hz: the game window is moved by a pixel every 16.7 ms
  // from a connection of our own; each move is matched with the overlay
  // move follow mode made for the same position.
  // The frame's x for a requested x of 0 (the game was moved there above).
  const int border = tracker->state()["attached"]["bounds"]["x"].get<int>();
  xcb_connection_t *driver = xcb_connect(nullptr, nullptr);
  std::vector<double> latencies;
  overlay.moves.clear();
  const int kSteps = 240;
  constexpr std::size_t kCycle = 20;
  auto next = Clock::now();
  std::vector<std::pair<int, Clock::time_point>> requests;
  for (int step = 1; step <= kSteps; ++step) {
    const int x = step % kCycle; // keeps covering the work area
    const std::uint32_t values[] = {std::uint32_t(x), 0};
    xcb_configure_window(driver, gameWindow, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(driver);
    requests.emplace_back(x, Clock::now());
    next += std::chrono::microseconds(16667);
    loopUntil([&] { return Clock::now() >= next; }, 20ms);
  }
  loopUntil([] { return false; }, 300ms);
  // The overlay move of a request: the first one after it that carries the
  // game frame's new x (the frame sits at the request's x plus the window
  // manager's left border). Requests the window manager merged find none.
  // The search for one ends where the same x is requested again.
  std::size_t cursor = 0, unmatched = 0;
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const auto &[x, at] = requests[r];
    const auto until =
        r + kCycle < requests.size() ? requests[r + kCycle].second : Clock::time_point::max();
    std::size_t i = cursor;
    while (i < overlay.moves.size() && overlay.moves[i].second < until &&
           (overlay.moves[i].second < at || overlay.moves[i].first.x != x + border))
      ++i;
    if (i == overlay.moves.size() || overlay.moves[i].second >= until) {
      ++unmatched;
      continue;
    }
    latencies.push_back(
        std::chrono::duration<double, std::milli>(overlay.moves[i].second - at).count());
    cursor = i + 1;
  }
  std::printf("move -> overlay move at 60 Hz: %zu moves, %zu overlay moves, %zu unmatched, p50 "
              "%.2f ms, p99 %.2f ms (goal p99 <= 16 ms)\n",
              requests.size(), overlay.moves.size(), unmatched, percentile(latencies, 0.5),
              percentile(latencies, 0.99));
  if (std::getenv("ATTACH_BENCH_DUMP"))
    for (std::size_t i = 0; i < latencies.size(); ++i)
      std::fprintf(stderr, "%zu %.2f\n", i, latencies[i]);
  tracker->stop();
  xcb_disconnect(driver);
  game->stop(10s);
  return sink ? 0 : 0; // `sink` keeps the decision loop from being optimised away
}
