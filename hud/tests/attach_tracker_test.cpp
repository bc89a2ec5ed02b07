// The tracker's rules against a scripted window system, a recording overlay
// and a hand-driven clock: what is emitted, reported, followed and logged.
#include "attach/tracker.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tirnhud::attach {
namespace {

// Same layout as the primary in the desktop list below, and the default rectangle of
// ScriptedSystem::add.
const Rect kMonitor{0, 0, 1920, 1080};
const Rect kWorkArea{0, 0, 1920, 1040};

// A window system driven through its public fields: tests set the foreground, edit windows in
// place and fire the stored events themselves.
class ScriptedSystem final : public WindowSystem {
public:
  // When set, start fails with this message before storing any events.
  std::optional<std::string> startFailure;
  std::optional<WindowId> front;
  std::map<WindowId, WindowFacts> windows;
  WindowEvents events;
  bool started = false;

  std::optional<std::string> start(WindowEvents e) override {
    if (startFailure)
      return startFailure;
    // Kept so a test can call, say, events.locationChanged(7) as if the system had reported a
    // move.
    events = std::move(e);
    started = true;
    return std::nullopt;
  }
  // Only clears the flag; events stay stored, so a test can still fire them after stop.
  void stop() override { started = false; }
  std::optional<WindowId> foreground() override { return front; }
  // describe and frameRect read the same map, so editing windows[id] changes both answers; an
  // erased id reads as a window that is gone.
  std::optional<WindowFacts> describe(WindowId window) override {
    auto it = windows.find(window);
    if (it == windows.end())
      return std::nullopt;
    return it->second;
  }
  std::optional<Rect> frameRect(WindowId window) override {
    auto it = windows.find(window);
    if (it == windows.end())
      return std::nullopt;
    return it->second.rect;
  }
  // Default options leave the Linux name rule off.
  ClassifyOptions classifyOptions() const override { return {}; }

  // pid equals id, which is why the log reads "pid 7" for window 7. No monitor is set; the tests
  // expect the tracker to take it from the desktop list.
  WindowFacts &add(WindowId id, std::string exe, Rect rect = kWorkArea) {
    WindowFacts f;
    f.window = id;
    f.pid = static_cast<std::uint32_t>(id);
    f.title = "window " + std::to_string(id);
    f.exe = std::move(exe);
    f.rect = rect;
    // A std::map reference stays valid across later inserts, so callers can set further fields
    // such as ownProcess on the result.
    return windows[id] = f;
  }
};

// Records each call as one string so tests compare the exact order of overlay calls.
class RecordingOverlay final : public FollowTarget {
public:
  std::vector<std::string> calls;
  bool isBench = false;
  bool isShown = false;
  // Makes setBounds throw, for the test that follow failures are only logged.
  bool failBounds = false;

  void setAttachedWindow(std::optional<WindowId> window) override {
    calls.push_back(window ? "attached " + std::to_string(*window) : "attached none");
  }
  void setBounds(const Rect &r) override {
    if (failBounds)
      throw std::runtime_error("window gone");
    calls.push_back("bounds " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                    std::to_string(r.width) + "x" + std::to_string(r.height));
  }
  bool bench() const override { return isBench; }
  bool shown() const override { return isShown; }
  void setShown(bool show) override {
    isShown = show;
    calls.push_back(show ? "show" : "hide");
  }
  void contentGate() override { calls.push_back("gate"); }
  void closePanelWithoutHandBack() override { calls.push_back("close panel"); }
};

// A task handed to dispatchAfter, with the fake-clock time it falls due.
struct Delayed {
  Clock::time_point due;
  std::function<void()> task;
};

class TrackerTest : public testing::Test {
protected:
  ScriptedSystem system;
  RecordingOverlay overlay;
  AttachSettings settings;
  // The desktop's monitor list: a smaller one left of the primary.
  std::vector<MonitorRecord> monitors = {
      {0, "left", 120, 1.25, Rect{-1280, 0, 1280, 1024}, Rect{-1280, 0, 1280, 1024}, false},
      {1, "primary", 96, 1.0, kMonitor, kWorkArea, true},
  };
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::vector<Json> emitted;
  // Grows in step with emitted: the same index gives a state and the fake time it went out.
  std::vector<Clock::time_point> emittedAt;
  int reports = 0;
  std::vector<std::string> logs;
  std::vector<Delayed> delayed;
  std::shared_ptr<Tracker> tracker;

  // Builds a fresh tracker, replacing any earlier one. The settings and monitors hooks read the
  // fields on each call, so tests change them after make; emit always reports success;
  // dispatchAfter only queues the task for advance.
  void make(bool follow = true) {
    TrackerHooks hooks;
    hooks.settings = [this] { return settings; };
    hooks.monitors = [this] { return monitors; };
    hooks.emit = [this](const Json &state) {
      emitted.push_back(state);
      emittedAt.push_back(now);
      return true;
    };
    hooks.stateReport = [this] { ++reports; };
    hooks.dispatchAfter = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      delayed.push_back({now + delay, std::move(task)});
    };
    hooks.now = [this] { return now; };
    hooks.log = [this](LogLevel level, std::string_view text) {
      if (level != LogLevel::Debug)
        logs.emplace_back(text);
    };
    tracker = Tracker::create(system, &overlay, hooks, follow);
  }

  // Moves the fake clock, then runs every task due by then, in queue order. Due tasks are moved
  // out before any runs, so one that queues another cannot disturb the loop; the new task waits
  // for the next advance even if already due.
  void advance(std::chrono::milliseconds by) {
    now += by;
    std::vector<Delayed> due;
    for (auto it = delayed.begin(); it != delayed.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = delayed.erase(it);
      } else {
        ++it;
      }
    }
    for (auto &d : due)
      d.task();
  }

  bool logged(const std::string &text) const {
    return std::find(logs.begin(), logs.end(), text) != logs.end();
  }
};

TEST_F(TrackerTest, AttachPublishesTheWindowAndFollowsIt) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.front = 7;
  make();
  tracker->start();
  // One emission with the window and its monitor (index by equal bounds).
  ASSERT_EQ(emitted.size(), 1u);
  const Json &state = emitted[0];
  // The window id is published as a hex string.
  EXPECT_EQ(state["attached"]["hwnd"], "0x7");
  EXPECT_EQ(state["attached"]["exe"], R"(C:\Games\Quake.exe)");
  EXPECT_EQ(state["attached"]["bounds"],
            (Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1040}}));
  EXPECT_EQ(state["attached"]["monitor"], (Json{{"index", 1}, {"dpi", 96}}));
  EXPECT_EQ(state["attached"]["blacklisted"], false);
  EXPECT_TRUE(state["reason"].is_null());
  EXPECT_TRUE(state["firstAttach"].get<bool>());
  EXPECT_EQ(reports, 1);
  // Follow mode: the record, the bounds, the content gate, the log line.
  EXPECT_EQ(overlay.calls,
            (std::vector<std::string>{"attached 7", "bounds 0,0 1920x1040", "gate"}));
  EXPECT_TRUE(logged("attached to pid 7 (1920x1040 at 0,0)"));
  // Classifying the same window again publishes nothing.
  tracker->classify();
  EXPECT_EQ(emitted.size(), 1u);
  EXPECT_EQ(reports, 1);
}

// The window's monitor is the desktop's nearest one, with its index and DPI;
// without any monitor the window cannot be judged.
TEST_F(TrackerTest, TheMonitorComesFromTheDesktopList) {
  struct Row {
    const char *name;
    Rect window;
    bool withMonitors;
    Json monitor; // attached.monitor, or null: not attached
    Json reason;
  };
  // Rows share one fixture: only the last clears monitors, so the first two see both. The second
  // window lies 10 pixels on the left monitor and 1920 on the primary, which it gets.
  const Row rows[] = {
      {"covering the left monitor", Rect{-1280, 0, 1280, 1024}, true,
       Json{{"index", 0}, {"dpi", 120}}, nullptr},
      {"mostly on the primary", Rect{-10, 0, 1930, 1040}, true, Json{{"index", 1}, {"dpi", 96}},
       nullptr},
      {"no monitor known", kWorkArea, false, nullptr, "unknownMonitor"},
  };
  for (const Row &row : rows) {
    system.windows.clear();
    system.add(7, R"(C:\Games\Quake.exe)", row.window);
    system.front = 7;
    if (!row.withMonitors)
      monitors.clear();
    make();
    tracker->start();
    const Json state = tracker->state();
    if (row.monitor.is_null())
      EXPECT_TRUE(state["attached"].is_null()) << row.name;
    else
      EXPECT_EQ(state["attached"]["monitor"], row.monitor) << row.name;
    EXPECT_EQ(state["reason"], row.reason) << row.name;
  }
}

// Going from one refused window to another changes only the reason: no emission and no state
// report, though state() shows the new reason.
TEST_F(TrackerTest, AReasonChangeAloneIsNoChange) {
  system.add(1, R"(C:\Windows\explorer.exe)");
  system.add(2, R"(C:\Program Files\Mozilla Firefox\firefox.exe)");
  system.front = 1;
  make();
  tracker->start();
  EXPECT_TRUE(emitted.empty());
  EXPECT_EQ(tracker->state()["reason"], "desktopShell");
  system.front = 2;
  tracker->classify();
  EXPECT_TRUE(emitted.empty());
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(tracker->state()["reason"], "builtinTool");
  EXPECT_TRUE(tracker->state()["attached"].is_null());
  // No foreground window at all: no reason.
  system.front.reset();
  tracker->classify();
  EXPECT_TRUE(tracker->state()["reason"].is_null());
  EXPECT_TRUE(emitted.empty());
}

TEST_F(TrackerTest, DetachClosesThePanelAndHides) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.add(8, R"(C:\Games\Quake.exe)", Rect{0, 0, 800, 600});
  system.front = 7;
  make();
  tracker->start();
  overlay.isShown = true;
  overlay.calls.clear();
  system.windows[7].minimized = true;
  tracker->classify();
  // Detach order: clear the attached window, close the panel without handing back, then hide.
  EXPECT_EQ(overlay.calls, (std::vector<std::string>{"attached none", "close panel", "hide"}));
  EXPECT_TRUE(logged("attach tracking: hiding (nothing attached)"));
  EXPECT_TRUE(logged("detached"));
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_TRUE(emitted[1]["attached"].is_null());
  EXPECT_EQ(emitted[1]["reason"], "notVisible");
  EXPECT_EQ(reports, 2);
  // Still nothing attached (another reason): no event, no second "detached".
  logs.clear();
  // Window 8 is only 800x600, so it fails on coverage instead.
  system.front = 8;
  tracker->classify();
  EXPECT_EQ(emitted.size(), 2u);
  EXPECT_FALSE(logged("detached"));
  EXPECT_EQ(tracker->state()["reason"], "notCoveringWorkArea");
}

// With follow off the overlay gets no call, while states still go out: one on start and one when
// the foreground goes away.
TEST_F(TrackerTest, WithoutFollowTheOverlayIsLeftAlone) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.front = 7;
  make(false);
  tracker->start();
  overlay.isShown = true;
  system.front.reset();
  tracker->classify();
  EXPECT_TRUE(overlay.calls.empty());
  EXPECT_EQ(emitted.size(), 2u); // still published
  // Follow switched on: the next classification acts.
  system.front = 7;
  // setFollow(true) acts at once, without another classify.
  tracker->setFollow(true);
  EXPECT_EQ(overlay.calls,
            (std::vector<std::string>{"attached 7", "bounds 0,0 1920x1040", "gate"}));
}

// In bench mode the attach ends with show where follow mode opens the content gate.
TEST_F(TrackerTest, BenchModeShowsInsteadOfGating) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.front = 7;
  overlay.isBench = true;
  make();
  tracker->start();
  EXPECT_EQ(overlay.calls,
            (std::vector<std::string>{"attached 7", "bounds 0,0 1920x1040", "show"}));
  EXPECT_TRUE(logged("attach tracking: showing the bench over the attached window"));
}

// A window marked ownProcess in front leaves state, overlay and emissions untouched, so the
// tracker's own window coming forward keeps the game attached.
TEST_F(TrackerTest, TheHudInFrontChangesNothing) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.add(9, "/usr/bin/tirnhud").ownProcess = true;
  system.front = 7;
  make();
  tracker->start();
  const Json before = tracker->state();
  overlay.calls.clear();
  system.front = 9;
  tracker->classify();
  EXPECT_EQ(tracker->state(), before);
  EXPECT_TRUE(overlay.calls.empty());
  EXPECT_EQ(emitted.size(), 1u);
}

// firstAttach is keyed by executable with case ignored: window 8's upper-case path is the same
// program as window 7.
TEST_F(TrackerTest, FirstAttachOncePerExecutableAndSession) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.add(8, R"(C:\GAMES\QUAKE.EXE)"); // same executable, other window
  system.add(1, R"(C:\Windows\explorer.exe)");
  system.front = 7;
  make();
  tracker->start();
  EXPECT_TRUE(tracker->state()["firstAttach"].get<bool>());
  // Taking the flag emits nothing.
  EXPECT_FALSE(tracker->takeFirstAttach()["firstAttach"].get<bool>());
  EXPECT_EQ(emitted.size(), 1u);
  // Away and back, and another window of the same executable: not again.
  for (WindowId w : {WindowId{1}, WindowId{8}, WindowId{1}, WindowId{7}}) {
    // Shell window, window 8, shell window, window 7: the flag stays down on every attach.
    system.front = w;
    tracker->classify();
    EXPECT_FALSE(tracker->state()["firstAttach"].get<bool>()) << w;
  }
  // A new voice session: raised again on the next attach (with an event
  // even though nothing else changed).
  tracker->sessionStarted();
  const auto before = emitted.size();
  // Window 7 is still attached, so this emission comes from the raised flag alone.
  tracker->classify();
  EXPECT_TRUE(tracker->state()["firstAttach"].get<bool>());
  ASSERT_EQ(emitted.size(), before + 1);
  EXPECT_TRUE(emitted.back()["firstAttach"].get<bool>());
  // session.start clears the flag without an event.
  tracker->sessionStarted();
  EXPECT_FALSE(tracker->state()["firstAttach"].get<bool>());
  EXPECT_EQ(emitted.size(), before + 1);
}

TEST_F(TrackerTest, NoFirstAttachWithoutTheStartupHint) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.front = 7;
  settings.startupHint = false;
  make();
  tracker->start();
  EXPECT_FALSE(tracker->state()["firstAttach"].get<bool>());
  // Turning the hint on later raises it for an executable not yet seen.
  settings.startupHint = true;
  tracker->classify();
  EXPECT_TRUE(tracker->state()["firstAttach"].get<bool>());
}

TEST_F(TrackerTest, SettingsChangesAreReadOnEveryClassification) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.front = 7;
  make();
  tracker->start();
  // A lower-case entry matches the mixed-case path, and the next classify detaches.
  settings.blacklist = {R"(c:\games\quake.exe)"};
  tracker->classify();
  EXPECT_EQ(tracker->state()["reason"], "blacklisted");
  EXPECT_TRUE(emitted.back()["attached"].is_null());
  settings.blacklist.clear();
  // With the blacklist cleared, the same path as appExe gives ownApp.
  settings.appExe = R"(c:\games\quake.exe)";
  tracker->classify();
  EXPECT_EQ(tracker->state()["reason"], "ownApp");
}

// The window spans x -200 to 2200 and ends at -80 to 2320, always covering 0 to 1920, so every
// move keeps it attached and only its bounds change.
TEST_F(TrackerTest, MovesFollowAtOnceAndEmitAtMostEveryHundredMilliseconds) {
  // Wider than the work area, so it still covers it while it moves.
  system.add(7, R"(C:\Games\Quake.exe)", Rect{-200, 0, 2400, 1040});
  system.front = 7;
  make();
  tracker->start();
  emitted.clear();
  reports = 0;
  overlay.calls.clear();
  // A second past the start's emission, so the first move lies outside the emit interval and goes
  // out at once.
  now += std::chrono::seconds(1);
  // A drag at 60 Hz: 12 moves over 200 ms.
  for (int i = 1; i <= 12; ++i) {
    system.windows[7].rect.x = -200 + i * 10;
    system.events.locationChanged(7);
    // Each move is followed by 16 ms of fake time, which runs any delayed task then due.
    advance(std::chrono::milliseconds(16));
  }
  advance(std::chrono::milliseconds(200)); // the drag has ended
  // Every move reached the overlay, in order (a flush re-applies the last).
  std::vector<std::string> moves;
  for (const auto &call : overlay.calls)
    if (call.rfind("bounds", 0) == 0 && (moves.empty() || moves.back() != call))
      moves.push_back(call);
  // PrintToString puts the whole call list into the failure message.
  ASSERT_EQ(moves.size(), 12u) << testing::PrintToString(overlay.calls);
  for (int i = 1; i <= 12; ++i)
    EXPECT_EQ(moves[i - 1], "bounds " + std::to_string(-200 + i * 10) + ",0 2400x1040");
  // Emissions: the first move at once, then at most one per 100 ms; the last
  // position is flushed by the delayed classification.
  ASSERT_EQ(emitted.size(), 3u);
  // First and last emissions carry the first move (-200 + 10) and the final one (-200 + 12 × 10).
  EXPECT_EQ(emitted.front()["attached"]["bounds"]["x"], -190);
  EXPECT_EQ(emitted.back()["attached"]["bounds"]["x"], -80);
  for (std::size_t i = 1; i < emittedAt.size(); ++i)
    EXPECT_GE(emittedAt[i] - emittedAt[i - 1], Tracker::kEmitInterval);
  EXPECT_EQ(reports, 3);
  // No flush is left queued once the drag has settled.
  EXPECT_TRUE(delayed.empty());
}

// At t0 a move goes out; at t10 one waits; at t110, past the interval, one goes out by itself; at
// t115 one waits. The timer overdue since t101 then fires only 5 ms after the last emission and
// sends nothing, and 100 ms later -160 goes out, keeping every gap at least kEmitInterval.
TEST_F(TrackerTest, ALateFlushKeepsThePaceOfAnEmissionBeforeIt) {
  system.add(7, R"(C:\Games\Quake.exe)", Rect{-200, 0, 2400, 1040});
  system.front = 7;
  make();
  tracker->start();
  now += std::chrono::seconds(1);
  emitted.clear();
  const auto move = [&](int x) {
    system.windows[7].rect.x = x;
    system.events.locationChanged(7);
  };
  move(-190); // emitted at once
  now += std::chrono::milliseconds(10);
  move(-180); // waits for the flush due 101 ms after the first
  ASSERT_EQ(emitted.size(), 1u);
  // The loop is busy: the next move is handled before the overdue timer,
  // past the interval, and goes out by itself; one more waits again.
  now += std::chrono::milliseconds(100);
  move(-170);
  ASSERT_EQ(emitted.size(), 2u);
  now += std::chrono::milliseconds(5);
  move(-160);
  advance(std::chrono::milliseconds(0)); // the overdue timer
  EXPECT_EQ(emitted.size(), 2u);
  advance(std::chrono::milliseconds(100));
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted.back()["attached"]["bounds"]["x"], -160);
  for (std::size_t i = 1; i < emittedAt.size(); ++i)
    EXPECT_GE(emittedAt[i] - emittedAt[i - 1], Tracker::kEmitInterval);
  EXPECT_TRUE(delayed.empty());
}

TEST_F(TrackerTest, LocationRuleIgnoresOtherWindowsAndNoticesAGoneOne) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.add(8, R"(C:\Games\Other.exe)");
  system.front = 7;
  make();
  tracker->start();
  emitted.clear();
  system.windows[8].rect.x = 50;
  system.events.locationChanged(8);
  EXPECT_TRUE(emitted.empty());
  // An unchanged rectangle is no move.
  system.events.locationChanged(7);
  EXPECT_TRUE(emitted.empty());
  // The attached window vanished: a full classification detaches.
  system.windows.erase(7);
  system.front.reset();
  // With the window erased and nothing in front, one event for its id is enough to emit a detached
  // state.
  system.events.locationChanged(7);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_TRUE(emitted[0]["attached"].is_null());
}

TEST_F(TrackerTest, FollowFailuresAreLoggedAndTrackingGoesOn) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.front = 7;
  // The attach is still published, and the exception's message is logged.
  overlay.failBounds = true;
  make();
  tracker->start();
  EXPECT_TRUE(logged("could not follow the attached window: window gone"));
  EXPECT_EQ(emitted.size(), 1u);
}

TEST_F(TrackerTest, AFailedStartIsAWarningAndCommandsStillWork) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.front = 7;
  system.startFailure = "SetWinEventHook failed — foreground tracking is off";
  make();
  // start logs the message as given and still classifies the current foreground, so the window
  // attaches without any events.
  tracker->start();
  EXPECT_TRUE(logged("SetWinEventHook failed — foreground tracking is off"));
  EXPECT_FALSE(tracker->state()["attached"].is_null());
  system.front.reset();
  // reevaluate classifies again and returns the new state.
  EXPECT_TRUE(tracker->reevaluate()["attached"].is_null());
}

TEST_F(TrackerTest, AFailedEmissionIsLogged) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.front = 7;
  make();
  TrackerHooks hooks;
  hooks.monitors = [this] { return monitors; };
  hooks.emit = [](const Json &) -> bool { throw std::runtime_error("no page"); };
  hooks.log = [this](LogLevel, std::string_view text) { logs.emplace_back(text); };
  // A second tracker with no overlay and only the hooks this test needs; its throwing emit lets
  // the exception's message reach the log.
  auto bare = Tracker::create(system, nullptr, hooks, true);
  bare->classify();
  EXPECT_TRUE(logged("could not emit attach state: no page"));
}

TEST_F(TrackerTest, EventsAfterStopAreIgnored) {
  system.add(7, R"(C:\Games\Quake.exe)");
  system.front = 7;
  make();
  tracker->start();
  // stop stops the window system, yet the scripted one keeps the callbacks; one fired afterwards
  // must leave the attached state as it was.
  tracker->stop();
  EXPECT_FALSE(system.started);
  system.front.reset();
  system.events.foregroundChanged();
  EXPECT_FALSE(tracker->state()["attached"].is_null());
}

} // namespace
} // namespace tirnhud::attach
