// The tracker on a real X server (Xvfb + openbox): a stand-in game in a
// process of its own, the X11 window system, and the UI loop (GLib) that
// delivers its events. The binary re-runs itself under tests/tools/with-xvfb.sh.
// (GoogleTest comes before the X11 headers, whose None macro it would trip on.)
#include <gtest/gtest.h>

#include "attach/tracker.hpp"
#include "attach/window_system.hpp"
#include "glib_dispatch.hpp"
#include "platform/x11.hpp"

#include <tirn/testing/child_process.hpp>
#include <tirn/testing/run_tests.hpp>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tirnhud::attach {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the UI loop until `done` or the time is up; answers `done()`.
template <class F> bool loopUntil(F done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(5ms);
  }
  return done();
}

// xdotool with `args`, to its end (bounded).
void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  tirn::testing::run({std::move(args), {}, tirn::testing::ChildOptions::Input::Null}, 30s);
}

// The stand-in game, started from `path` (a copy under another name, or the
// built program itself). Asked to end with the test.
class Game {
public:
  explicit Game(const fs::path &path, std::vector<std::string> args = {})
      : mProcess(gameOptions(path, std::move(args))) {
    if (!mProcess.pump(30s, [this] { return mProcess.out().find('\n') != std::string::npos; }))
      throw std::runtime_error("the game did not start");
    mWindow = std::stoull(mProcess.out().substr(7), nullptr, 16);
  }
  ~Game() { mProcess.stop(10s); }
  WindowId window() const { return mWindow; }
  std::string id() const { return std::to_string(mWindow); }

private:
  static tirn::testing::ChildOptions gameOptions(const fs::path &path,
                                                 std::vector<std::string> args) {
    args.insert(args.begin(), path.string());
    return {std::move(args), {}, tirn::testing::ChildOptions::Input::Null};
  }
  tirn::testing::ChildProcess mProcess;
  WindowId mWindow = 0;
};

class RecordingOverlay final : public FollowTarget {
public:
  std::vector<Rect> bounds;
  std::vector<std::string> calls;
  bool isShown = false;
  void setAttachedWindow(std::optional<WindowId> w) override {
    calls.push_back(w ? "attached" : "attached none");
  }
  void setBounds(const Rect &r) override { bounds.push_back(r); }
  bool bench() const override { return false; }
  bool shown() const override { return isShown; }
  void setShown(bool show) override {
    isShown = show;
    calls.push_back(show ? "show" : "hide");
  }
  void contentGate() override {
    isShown = true;
    calls.push_back("gate");
  }
  void closePanelWithoutHandBack() override { calls.push_back("close panel"); }
};

class AttachX11 : public testing::Test {
protected:
  void SetUp() override {
    system = createWindowSystem();
    display.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    desktop = x11::createDesktopQueries(display.get(), [] { return 1; });
    TrackerHooks hooks;
    hooks.monitors = [this] { return desktop->monitors(); };
    hooks.emit = [this](const Json &state) {
      emitted.push_back(state);
      emittedAt.push_back(std::chrono::steady_clock::now());
      return true;
    };
    hooks.dispatchAfter = glibDispatchAfter;
    hooks.log = [this](LogLevel, std::string_view text) { logs.emplace_back(text); };
    tracker = Tracker::create(*system, &overlay, hooks, true);
    tracker->start();
    dir = fs::temp_directory_path() / ("attach-x11-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (tracker)
      tracker->stop();
    fs::remove_all(dir);
    desktop.reset();
  }

  // The game program copied under `name`.
  fs::path copyAs(const std::string &name) {
    const fs::path to = dir / name;
    fs::copy_file(TIRN_ATTACH_GAME, to, fs::copy_options::overwrite_existing);
    return to;
  }

  bool attachedTo(const Game &game) {
    const Json s = tracker->state();
    return !s["attached"].is_null() && s["attached"]["hwnd"] == "0x" + [&] {
      char b[24];
      std::snprintf(b, sizeof b, "%llX", (unsigned long long)game.window());
      return std::string(b);
    }();
  }

  std::unique_ptr<WindowSystem> system;
  tirn::x11::DisplayPtr display;
  std::unique_ptr<DesktopQueries> desktop; // the host's monitor list, on `display`
  RecordingOverlay overlay;
  std::shared_ptr<Tracker> tracker;
  std::vector<Json> emitted;
  std::vector<std::chrono::steady_clock::time_point> emittedAt;
  std::vector<std::string> logs;
  fs::path dir;
};

// The one monitor list of the host (the overlay's and the tracker's) reports
// the effective DPI, 96 x the toolkit's scale, whatever millimetres the
// screen claims: at scale 2 a DPI of 192 can only come from that rule.
TEST_F(AttachX11, MonitorsReportTheEffectiveDpi) {
  for (int scale : {1, 2}) {
    const auto monitors = x11::monitors(display.get(), scale);
    ASSERT_EQ(monitors.size(), 1u) << "scale " << scale;
    EXPECT_EQ(monitors[0].index, 0u);
    EXPECT_EQ(monitors[0].dpi, 96 * scale);
    EXPECT_EQ(monitors[0].scaleFactor, scale);
    EXPECT_EQ(monitors[0].bounds, (Rect{0, 0, 1920, 1080}));
  }
}

TEST_F(AttachX11, AFullscreenGameAttachesFromTheActiveWindowEvent) {
  const fs::path exe = copyAs("quake");
  Game game(exe, {"--fullscreen", "--title", "Quake \xc3\xa9"});
  xdotool({"windowactivate", "--sync", game.id()});
  // Only events drive the tracker here: no classification is asked for.
  ASSERT_TRUE(loopUntil([&] { return attachedTo(game); })) << tracker->state().dump();
  const Json s = tracker->state();
  EXPECT_EQ(s["attached"]["exe"], exe.string());
  EXPECT_EQ(s["attached"]["title"], "Quake \xc3\xa9");
  EXPECT_TRUE(s["reason"].is_null());
  EXPECT_TRUE(s["firstAttach"].get<bool>());
  // The frame covers the whole screen (openbox has no panel: the work area
  // is the screen too).
  EXPECT_EQ(s["attached"]["bounds"], (Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
  // The screen's one monitor, at the effective DPI of scale 1.
  EXPECT_EQ(s["attached"]["monitor"], (Json{{"index", 0}, {"dpi", 96}}));
  // Follow mode placed the overlay over it.
  ASSERT_FALSE(overlay.bounds.empty());
  EXPECT_EQ(overlay.bounds.back(), (Rect{0, 0, 1920, 1080}));
}

TEST_F(AttachX11, NamesAndSizesDecide) {
  // Named like a browser: a built-in tool, not a game.
  Game browser(copyAs("firefox"), {"--fullscreen"});
  xdotool({"windowactivate", "--sync", browser.id()});
  ASSERT_TRUE(loopUntil([&] { return tracker->state()["reason"] == "builtinTool"; }))
      << tracker->state().dump();
  // Named like the desktop shell.
  Game shell(copyAs("explorer"), {"--fullscreen"});
  xdotool({"windowactivate", "--sync", shell.id()});
  ASSERT_TRUE(loopUntil([&] { return tracker->state()["reason"] == "desktopShell"; }))
      << tracker->state().dump();
  // A small window of a game: not covering the work area.
  Game small(copyAs("quake"), {"--size", "640x480"});
  xdotool({"windowactivate", "--sync", small.id()});
  ASSERT_TRUE(loopUntil([&] { return tracker->state()["reason"] == "notCoveringWorkArea"; }))
      << tracker->state().dump();
  // None of these attached: nothing was published.
  EXPECT_TRUE(emitted.empty());
}

TEST_F(AttachX11, MinimisingDetachesClosesThePanelAndHides) {
  Game game(copyAs("quake"), {"--fullscreen"});
  xdotool({"windowactivate", "--sync", game.id()});
  ASSERT_TRUE(loopUntil([&] { return attachedTo(game); }));
  ASSERT_TRUE(overlay.isShown);
  overlay.calls.clear();
  xdotool({"windowminimize", "--sync", game.id()});
  ASSERT_TRUE(loopUntil([&] { return tracker->state()["attached"].is_null(); }))
      << tracker->state().dump();
  // Every classification without a game leaves the panel; the hide comes once.
  ASSERT_GE(overlay.calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(overlay.calls.begin(), overlay.calls.begin() + 3),
            (std::vector<std::string>{"attached none", "close panel", "hide"}));
  EXPECT_EQ(std::count(overlay.calls.begin(), overlay.calls.end(), "hide"), 1);
  EXPECT_TRUE(emitted.back()["attached"].is_null());
  // openbox leaves no active window behind (no reason) or the game (hidden).
  EXPECT_TRUE(emitted.back()["reason"].is_null() || emitted.back()["reason"] == "notVisible");
}

TEST_F(AttachX11, DraggingMovesTheOverlayAndThrottlesTheEvents) {
  // Nearly the screen's size, so small steps keep it covering the work area.
  Game game(copyAs("quake"), {"--size", "1916x1050"});
  xdotool({"windowactivate", "--sync", game.id(), "windowmove", "--sync", game.id(), "0", "0"});
  ASSERT_TRUE(loopUntil([&] { return attachedTo(game); })) << tracker->state().dump();
  loopUntil([] { return false; }, 300ms);
  const auto startBounds = tracker->state()["attached"]["bounds"];
  const int x0 = startBounds["x"].get<int>();
  const std::size_t before = emitted.size();
  const std::size_t movesBefore = overlay.bounds.size();
  // A drag at 60 Hz: one xdotool run moves it by a pixel every 16 ms while
  // the UI loop keeps running here.
  std::vector<std::string> chain{"xdotool"};
  for (int step = 1; step <= 20; ++step)
    chain.insert(chain.end(),
                 {"windowmove", game.id(), std::to_string(step), "0", "sleep", "0.016"});
  tirn::testing::ChildProcess drag(
      {std::move(chain), {}, tirn::testing::ChildOptions::Input::Null});
  ASSERT_TRUE(loopUntil([&] { return drag.poll().has_value(); }, 30s));
  // The window manager, the tracker and the page's last word catch up with
  // the last move in their own time on a busy machine (bounded wait).
  ASSERT_TRUE(loopUntil(
      [&] {
        const auto frame = system->frameRect(game.window());
        return frame && frame->x != x0 &&
               tracker->state()["attached"]["bounds"]["x"].get<int>() == frame->x &&
               !emitted.empty() &&
               emitted.back()["attached"]["bounds"] == tracker->state()["attached"]["bounds"];
      },
      10s))
      << tracker->state().dump();
  // The overlay went with the steps the tracker saw (how many of the twenty
  // it sees apart depends on how busy the machine is: X hands over the
  // latest geometry); the page heard of it at most once per 100 ms, and its
  // last word is where the window is now.
  EXPECT_GT(overlay.bounds.size(), movesBefore);
  EXPECT_EQ(overlay.bounds.back().x, tracker->state()["attached"]["bounds"]["x"].get<int>());
  ASSERT_GT(emitted.size(), before);
  for (std::size_t i = before + 1; i < emittedAt.size(); ++i)
    EXPECT_GE(emittedAt[i] - emittedAt[i - 1], 99ms) << i << " " << emitted[i - 1].dump() << "\n"
                                                     << emitted[i].dump();
  const auto frame = system->frameRect(game.window());
  ASSERT_TRUE(frame);
  EXPECT_EQ(emitted.back()["attached"]["bounds"]["x"], frame->x);
}

TEST_F(AttachX11, TheHudsOwnWindowChangesNothing) {
  Game game(copyAs("quake"), {"--fullscreen"});
  xdotool({"windowactivate", "--sync", game.id()});
  ASSERT_TRUE(loopUntil([&] { return attachedTo(game); }));
  const Json before = tracker->state();
  // A window that says it belongs to this process takes the foreground.
  Game ownWindow(TIRN_ATTACH_GAME, {"--fullscreen", "--pid", std::to_string(getpid())});
  xdotool({"windowactivate", "--sync", ownWindow.id()});
  loopUntil([] { return false; }, 500ms);
  EXPECT_EQ(tracker->state(), before);
  tracker->classify();
  EXPECT_EQ(tracker->state(), before);
}

} // namespace
} // namespace tirnhud::attach

int main(int argc, char **argv) {
  if (!std::getenv("TIRN_TEST_UNDER_XVFB")) {
    setenv("TIRN_TEST_UNDER_XVFB", "1", 1);
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
      return 2;
    std::vector<std::string> args = {TIRN_WITH_XVFB, "--wm", "--", self};
    for (int i = 1; i < argc; ++i)
      args.emplace_back(argv[i]);
    std::vector<char *> raw;
    for (auto &a : args)
      raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    std::perror("exec with-xvfb.sh");
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return tirn::testing::runAllTests();
}
