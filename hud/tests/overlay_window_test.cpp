// The overlay driving the real HUD window under Xvfb + openbox + xcompmgr:
// click-through checked with real clicks and the X input shape, stacking
// over a fullscreen "game", the panel taking and handing back the focus,
// the content gate, delayed transitions and their generation rule, bench
// and stage placement, monitors and the snapshot. The window commands the
// page sends go through the host's command table, as the page names them.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "overlay/overlay.hpp"
#include "shell_test_support.hpp"

#include <tirn/error.hpp>

#include <X11/Xlib.h>

#include <filesystem>

using namespace tirnhud;
using namespace std::chrono_literals;

namespace {

constexpr const char *kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="app.js"></script></head>
<body style="margin:0;background:transparent">
<div style="position:fixed;left:0;top:0;width:200px;height:120px;background:rgb(255,0,0)"></div>
</body></html>)HTML";

constexpr const char *kApp = R"JS(
const h = window.tirnHost;
for (const name of ['hud://panel', 'hud://shown'])
  await h.listen(name, (payload) => h.invoke('event', { name, payload }));
await h.invoke('event', { name: 'loaded', payload: null });
)JS";

constexpr const char *kPolicy =
    "default-src 'self'; base-uri 'self'; form-action 'none'; img-src 'self' hudcache: blob: "
    "data:; media-src 'none'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "script-src 'self'; connect-src 'self'; object-src 'none'; frame-src 'none'";

constexpr unsigned long kGameBlue = 0x2040C0;

// One HUD window with its page and an overlay in the given mode.
struct Hud {
  test::LogRecord log;
  std::unique_ptr<Shell> shell = createShell();
  std::shared_ptr<Overlay> overlay;
  std::unique_ptr<PageCommands> commands; // the page's window commands
  std::vector<Json> events;               // what the page heard, in order

  Hud(bool bench, bool stage) {
    shell->setLog(log.fn());
    shell->setEmbeddedFiles({{"index.html", {kIndex, "text/html; charset=utf-8"}},
                             {"app.js", {kApp, "text/javascript; charset=utf-8"}}});
    shell->setCommandHandler([this](const std::string &name, const Json &args) -> Json {
      if (name == "event")
        events.push_back(args);
      return nullptr;
    });
    shell->createWindow(WindowOptions{"hud", "tirnHUD", 960, 640, kPolicy, std::nullopt});
    shell->loadPage("index.html");
    OverlayOptions options;
    options.bench = bench;
    options.stage = stage;
    options.appVersion = "B2.6.51";
    options.webviewVersion = shell->engineVersion();
    overlay = Overlay::create(*shell, options, log.fn());
    CommandTargets targets;
    targets.overlay = overlay;
    commands = std::make_unique<PageCommands>(std::move(targets));
  }
  ~Hud() { overlay->shutdown(); }

  // A page command as the page invokes it; throws the page's error text.
  Json invoke(const std::string &name, const Json &args) { return commands->invoke(name, args); }
  std::string failure(const std::string &name, const Json &args) {
    try {
      invoke(name, args);
    } catch (const std::exception &e) {
      return e.what();
    }
    return "(accepted)";
  }

  Window xid() { return static_cast<Window>(shell->window().handle()); }
  int heard(const std::string &name, const Json &payload) {
    int n = 0;
    for (const auto &e : events)
      if (e["name"] == name && e["payload"] == payload)
        ++n;
    return n;
  }
  bool waitForPage() {
    return test::pumpUntil([&] { return heard("loaded", nullptr) > 0; }, 60s);
  }
  bool waitForLog(const std::string &needle, std::chrono::milliseconds limit = 10s) {
    return test::pumpUntil([&] { return log.contains(needle); }, limit);
  }
};

int click(int x, int y) {
  return test::runCommand("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                          " click 1");
}

std::string describe(const Json &snapshot) {
  return snapshot.dump();
}

} // namespace

TEST(OverlayWindow, ClickThroughStackingAndContentGate) {
  test::GameWindow game("game", kGameBlue, 0, 0, 1920, 1080);
  game.makeFullscreen();
  ASSERT_TRUE(game.activate());
  Hud hud(false, false);
  ASSERT_TRUE(hud.waitForPage()) << hud.log.dump();
  hud.overlay->install();

  // Normal mode starts hidden and click-through.
  Json s = hud.overlay->hudWindowState();
  EXPECT_EQ(s["visible"], false) << describe(s);
  EXPECT_EQ(s["clickThrough"], true);
  EXPECT_EQ(test::inputRects(hud.xid()), 0);
  EXPECT_TRUE(hud.log.contains(
      "info overlay installed (bench=false, hwnd=" + formatHandle(hud.xid()) + ", exStyle=0x"))
      << hud.log.dump();
  s = hud.invoke("hud_set_bounds",
                 Json::parse(R"({"rect":{"x":100,"y":100,"width":800,"height":500}})"));
  EXPECT_TRUE(hud.log.contains("info action set bounds")) << hud.log.dump();
  EXPECT_EQ(s["size"], Json::parse(R"({"width":800,"height":500})")) << describe(s);

  // Content without a game stays hidden; with the game attached it shows.
  EXPECT_FALSE(hud.overlay->hudSetContent(true));
  EXPECT_TRUE(hud.log.contains("content gate: webview reports content=true"));
  EXPECT_EQ(hud.overlay->hudWindowState()["visible"], false);
  hud.overlay->setAttached(game.id());
  EXPECT_EQ(hud.overlay->contentGate(), Overlay::GateResult::Changed);
  EXPECT_TRUE(hud.log.contains("info content gate: showing"));
  ASSERT_TRUE(test::pumpUntil([&] { return hud.heard("hud://shown", nullptr) == 1; }))
      << "the page never heard hud://shown";

  // Shown over the fullscreen game, as a pane of glass.
  s = hud.overlay->hudWindowState();
  EXPECT_EQ(s["visible"], true);
  EXPECT_EQ(s["alwaysOnTop"], true);
  EXPECT_EQ(s["focused"], false);
  EXPECT_EQ(s["position"], Json::parse(R"({"x":100,"y":100})"));
  EXPECT_EQ(s["size"], Json::parse(R"({"width":800,"height":500})"));
  EXPECT_EQ(s["styleCheck"], Json::parse(R"({"missing":[],"unexpected":[]})")) << describe(s);
  EXPECT_TRUE(test::stackedAbove(hud.xid(), game.id()));

  // A click on the HUD's area reaches the game below.
  int before = game.presses();
  ASSERT_EQ(click(300, 300), 0);
  EXPECT_TRUE(test::pumpUntil([&] { return game.presses() == before + 1; }, 5s));

  // A command with a mistyped argument changes nothing.
  EXPECT_EQ(hud.failure("hud_set_click_through", Json{{"on", "no"}}),
            "invalid type: expected a boolean for `on`");
  EXPECT_EQ(hud.failure("hud_set_click_through", Json::object()), "missing field `on`");
  EXPECT_EQ(hud.overlay->hudWindowState()["clickThrough"], true);

  // Interactive: the same click stays on the HUD.
  s = hud.invoke("hud_set_click_through", Json{{"on", false}});
  EXPECT_TRUE(hud.log.contains("info action click-through off")) << hud.log.dump();
  EXPECT_EQ(s["clickThrough"], false);
  EXPECT_GT(test::inputRects(hud.xid()), 0);
  EXPECT_EQ(s["styleCheck"], Json::parse(R"({"missing":[],"unexpected":[]})")) << describe(s);
  before = game.presses();
  ASSERT_EQ(click(300, 300), 0);
  test::pumpFor(300ms);
  EXPECT_EQ(game.presses(), before);
  // ... and outside the HUD the game still gets it.
  ASSERT_EQ(click(1500, 900), 0);
  EXPECT_TRUE(test::pumpUntil([&] { return game.presses() == before + 1; }, 5s));
  s = hud.invoke("hud_set_click_through", Json{{"on", true}});
  EXPECT_EQ(s["clickThrough"], true);
  EXPECT_TRUE(hud.log.contains("info action click-through on")) << hud.log.dump();
  EXPECT_EQ(test::inputRects(hud.xid()), 0);

  // The page reports no content: hidden again.
  EXPECT_TRUE(hud.overlay->hudSetContent(false));
  EXPECT_TRUE(hud.log.contains("info content gate: hiding (nothing to show)"));
  EXPECT_EQ(hud.overlay->hudWindowState()["visible"], false);
  // Setting the same value again changes nothing.
  auto generation = hud.overlay->generation();
  EXPECT_FALSE(hud.overlay->hudSetContent(false));
  EXPECT_EQ(hud.overlay->generation(), generation);
}

TEST(OverlayWindow, PanelTakesTheFocusAndHandsItBack) {
  test::GameWindow game("game", kGameBlue, 0, 0, 1920, 1080);
  game.makeFullscreen();
  ASSERT_TRUE(game.activate());
  Hud hud(false, false);
  ASSERT_TRUE(hud.waitForPage());
  hud.overlay->install();

  // Not attached: nothing happens.
  Json s = hud.overlay->hudOpenPanel();
  EXPECT_EQ(s["panelOpen"], false);
  EXPECT_EQ(s["visible"], false);
  EXPECT_TRUE(hud.log.contains("info panel not opened — not attached to a game"));

  hud.overlay->setAttached(game.id());
  s = hud.overlay->hudOpenPanel();
  EXPECT_TRUE(hud.log.contains("info action panel open"));
  EXPECT_EQ(s["panelOpen"], true) << describe(s);
  EXPECT_EQ(s["visible"], true);
  EXPECT_EQ(s["clickThrough"], false);
  EXPECT_EQ(s["focused"], true);
  EXPECT_EQ(test::inputFocus(), hud.xid());
  EXPECT_GT(test::inputRects(hud.xid()), 0);
  ASSERT_TRUE(test::pumpUntil([&] { return hud.heard("hud://panel", {{"open", true}}) == 1; }));

  // A second open keeps one panel and tells the page nothing new.
  hud.overlay->hudOpenPanel();
  test::pumpFor(300ms);
  EXPECT_EQ(hud.heard("hud://panel", {{"open", true}}), 1);
  EXPECT_TRUE(hud.waitForLog("transition panel settled"));

  // Close: click-through again, the game has the focus back, and with no
  // content the gate hides the window.
  s = hud.overlay->hudClosePanel();
  EXPECT_EQ(s["panelOpen"], false);
  EXPECT_EQ(s["clickThrough"], true);
  EXPECT_EQ(s["visible"], false);
  EXPECT_TRUE(hud.log.contains("info panel closed (foreground handed back: true)"));
  EXPECT_TRUE(test::pumpUntil([&] { return test::inputFocus() == game.id(); }, 5s))
      << "focus is on 0x" << std::hex << test::inputFocus();
  // The window manager publishes the active window after it moved the focus.
  EXPECT_TRUE(test::pumpUntil([&] { return test::activeWindow() == game.id(); }, 5s))
      << "active window 0x" << std::hex << test::activeWindow();
  ASSERT_TRUE(test::pumpUntil([&] { return hud.heard("hud://panel", {{"open", false}}) == 1; }));

  // Toggle twice and the "cmd" frames do the same.
  EXPECT_EQ(hud.overlay->hudTogglePanel()["panelOpen"], true);
  EXPECT_EQ(hud.overlay->hudTogglePanel()["panelOpen"], false);
  hud.overlay->runServerCommand("panel.open");
  EXPECT_TRUE(hud.overlay->panelOpen());
  hud.overlay->runServerCommand("hide");
  EXPECT_FALSE(hud.overlay->panelOpen());
  EXPECT_EQ(hud.overlay->hudWindowState()["visible"], false);
  EXPECT_TRUE(test::pumpUntil([&] { return test::inputFocus() == game.id(); }, 5s));
}

TEST(OverlayWindow, BenchPlacementAndDelayedTransitions) {
  test::TopDock dock(40); // work area 1920x1040 at 0,40
  test::pumpFor(300ms);
  Hud hud(true, false);
  ASSERT_TRUE(hud.waitForPage());
  hud.overlay->install();
  EXPECT_TRUE(hud.log.contains("info bench mode: window is visible, interactive and takes focus"))
      << hud.log.dump();

  // Centred in the work area, visible, interactive, focused.
  Json s = hud.overlay->hudWindowState();
  EXPECT_EQ(s["visible"], true);
  EXPECT_EQ(s["clickThrough"], false);
  EXPECT_EQ(s["focused"], true);
  EXPECT_EQ(s["position"], Json::parse(R"({"x":480,"y":240})")) << describe(s);
  EXPECT_EQ(s["size"], Json::parse(R"({"width":960,"height":640})"));
  EXPECT_GT(test::inputRects(hud.xid()), 0);

  // Hide with a too-short delay: clamped to 200 ms, then shown again.
  s = hud.overlay->hudHide(50);
  EXPECT_EQ(s["visible"], false);
  EXPECT_TRUE(hud.log.contains("info bench auto-show scheduled in 200ms (generation "));
  ASSERT_TRUE(hud.waitForLog("bench auto-show fired after")) << hud.log.dump();
  EXPECT_TRUE(hud.log.contains("ms (was 200ms)"));
  EXPECT_EQ(hud.overlay->hudWindowState()["visible"], true);

  // A show in between moves the generation: the auto-show has nothing left.
  hud.log.clear();
  hud.overlay->hudHide(std::nullopt);
  EXPECT_TRUE(hud.log.contains("bench auto-show scheduled in 3000ms"));
  hud.overlay->hudShow();
  ASSERT_TRUE(hud.waitForLog("bench auto-show skipped after")) << hud.log.dump();
  EXPECT_TRUE(hud.log.contains("so there was nothing left to undo"));
  EXPECT_EQ(hud.overlay->hudWindowState()["visible"], true);

  // The click-through probe turns itself off again.
  s = hud.overlay->hudProbeClickThrough(50);
  EXPECT_EQ(s["clickThrough"], true);
  EXPECT_EQ(test::inputRects(hud.xid()), 0);
  EXPECT_TRUE(hud.log.contains("info action click-through probe 50ms"));
  ASSERT_TRUE(hud.waitForLog("click-through probe restore fired after"));
  EXPECT_FALSE(hud.overlay->clickThrough());
  EXPECT_GT(test::inputRects(hud.xid()), 0);

  // Restoring the foreground in bench mode recovers the click-through.
  s = hud.overlay->hudRestoreForeground(999999);
  EXPECT_EQ(s["clickThrough"], true);
  EXPECT_TRUE(hud.log.contains("bench click-through recovery scheduled in 120000ms"));

  // Shutting down ends the pending transition without touching the window.
  hud.overlay->shutdown();
  ASSERT_TRUE(hud.waitForLog("bench click-through recovery skipped — the app is shutting down"));
  EXPECT_TRUE(hud.overlay->clickThrough());
}

TEST(OverlayWindow, StageBoundsMonitorsAndSnapshot) {
  test::TopDock dock(40);
  test::pumpFor(300ms);
  Hud hud(false, true);
  ASSERT_TRUE(hud.waitForPage());
  hud.overlay->install();
  EXPECT_TRUE(hud.log.contains("info stage mode: showing the real HUD over a fake game backdrop"));

  // Stage covers the work area (hidden until the page has content).
  Json s = hud.overlay->hudWindowState();
  EXPECT_EQ(s["visible"], false);
  EXPECT_EQ(s["position"], Json::parse(R"({"x":0,"y":40})")) << describe(s);
  EXPECT_EQ(s["size"], Json::parse(R"({"width":1920,"height":1040})"));
  EXPECT_TRUE(hud.waitForLog("info startup bounds check: bounds intact (1920x1040@0,40)"))
      << hud.log.dump();
  EXPECT_TRUE(hud.overlay->hudSetContent(true)); // stage counts as attached
  EXPECT_EQ(hud.overlay->hudWindowState()["visible"], true);
  EXPECT_TRUE(hud.log.contains("info webview bounds re-synced (show) → 1920x1040"));

  // Snapshot members and order.
  s = hud.overlay->hudWindowState();
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "visible",     "clickThrough", "alwaysOnTop",    "focused",  "panelOpen",
                      "hasContent",  "bench",        "stage",          "position", "size",
                      "scaleFactor", "monitor",      "exStyle",        "style",    "styleCheck",
                      "hwnd",        "appVersion",   "webviewVersion", "webview2", "platform",
                      "logPath",     "logBroken"}));
  EXPECT_EQ(s["hwnd"], formatHandle(hud.xid()));
  EXPECT_EQ(s["hwnd"].get<std::string>().find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(s["appVersion"], "B2.6.51");
  EXPECT_EQ(s["platform"], "linux");
  EXPECT_EQ(s["scaleFactor"], 1.0);
  EXPECT_EQ(s["exStyle"], "0x080800A8 TOPMOST|NOACTIVATE|TRANSPARENT|LAYERED|TOOLWINDOW");
  EXPECT_EQ(s["style"], "0x90000000 VISIBLE|POPUP");

  // Monitors: one Xvfb screen with the dock's work area.
  Json monitors = hud.overlay->hudMonitors();
  ASSERT_EQ(monitors.size(), 1u) << monitors.dump();
  EXPECT_EQ(monitors[0]["index"], 0);
  EXPECT_EQ(monitors[0]["bounds"], Json::parse(R"({"x":0,"y":0,"width":1920,"height":1080})"));
  EXPECT_EQ(monitors[0]["workArea"], Json::parse(R"({"x":0,"y":40,"width":1920,"height":1040})"));
  EXPECT_EQ(monitors[0]["dpi"], 96);
  EXPECT_EQ(s["monitor"], monitors[0]);

  // Bounds: degenerate or malformed refused and nothing moves; covering a
  // monitor.
  EXPECT_EQ(hud.failure("hud_set_bounds",
                        Json::parse(R"({"rect":{"x":10,"y":10,"width":0,"height":300}})")),
            "degenerate bounds 0x300");
  EXPECT_EQ(hud.failure("hud_set_bounds", Json::object()), "missing field `rect`");
  EXPECT_EQ(hud.overlay->hudWindowState()["size"], Json::parse(R"({"width":1920,"height":1040})"));
  try {
    hud.overlay->hudCoverMonitor(1);
    ADD_FAILURE() << "monitor 1 accepted";
  } catch (const tirn::Error &e) {
    EXPECT_STREQ(e.what(), "no monitor at index 1");
  }
  s = hud.overlay->hudCoverMonitor(0);
  EXPECT_EQ(s["position"], Json::parse(R"({"x":0,"y":0})"));
  EXPECT_EQ(s["size"], Json::parse(R"({"width":1920,"height":1080})"));
  EXPECT_TRUE(hud.log.contains("info cover monitor 0 target=1920x1080@0,0 immediate=1920x1080@0,0"))
      << hud.log.dump();

  // Bench-only commands refuse outside bench mode, with the exact text.
  try {
    hud.overlay->hudProbeClickThrough(500);
    ADD_FAILURE() << "probe accepted outside bench mode";
  } catch (const tirn::Error &e) {
    EXPECT_STREQ(e.what(), "hud_probe_click_through is only available in --bench mode");
  }
  EXPECT_TRUE(hud.log.contains("info click-through probe refused — not in --bench mode"));

  // The page's viewport report.
  hud.overlay->hudReportViewport(Json::parse(
      R"({"cause":"resize","width":1920,"height":1040,"dpr":1.25,"doc":[1920,2000.5]})"));
  hud.overlay->hudReportViewport(
      Json::parse(R"({"cause":"bogus","width":1,"height":2,"dpr":1,"doc":[3,4]})"));
  EXPECT_TRUE(hud.log.contains("info viewport (resize) inner=1920x1040 dpr=1.25 doc=1920x2000.5"));
  EXPECT_TRUE(hud.log.contains("info viewport (other) inner=1x2 dpr=1 doc=3x4"));
}

// Stage mode over a game-coloured backdrop: what a person sees, captured
// from the composited root window. The page draws an opaque red box in the
// corner; everywhere else the HUD must be see-through.
TEST(OverlayWindow, ScreenshotShowsTransparentHud) {
  test::GameWindow game("game", 0x20A040, 0, 0, 1920, 1080);
  game.makeFullscreen();
  ASSERT_TRUE(game.activate());
  // Like a game, the window keeps drawing frames while the test waits.
  const auto gameSeen = [&game] {
    game.repaint();
    return test::pixelAt(600, 600) == 0x20A040ul && test::pixelAt(250, 60) == 0x20A040ul;
  };
  // The game itself must be on screen before the HUD goes over it.
  ASSERT_TRUE(test::pumpUntil(gameSeen, 15s)) << std::hex << test::pixelAt(600, 600);
  Hud hud(false, true);
  ASSERT_TRUE(hud.waitForPage());
  hud.overlay->install();
  hud.overlay->hudSetContent(true);
  // Wait (bounded) until the webview has painted and the compositor shows it.
  // Under load xcompmgr may repaint the game's area after the HUD's, so wait
  // for both the page's box and the game seen through the HUD.
  test::pumpUntil(
      [&game] {
        game.repaint();
        return test::pixelAt(50, 50) == 0xFF0000ul && test::pixelAt(600, 600) == 0x20A040ul &&
               test::pixelAt(250, 60) == 0x20A040ul;
      },
      15s);
  test::pumpFor(300ms);

  const char *dir = std::getenv("TIRN_SCREENSHOT_DIR");
  std::string out = std::string(dir ? dir : std::filesystem::temp_directory_path().c_str()) +
                    "/overlay-stage.png";
  ASSERT_EQ(test::runCommand("import -window root '" + out + "'"), 0);
  EXPECT_TRUE(std::filesystem::file_size(out) > 0);
  std::printf("screenshot: %s\n", out.c_str());

  // Inside the page's box: red. Beside it, through the HUD: the game.
  EXPECT_EQ(test::pixelAt(50, 50), 0xFF0000ul) << std::hex << test::pixelAt(50, 50);
  EXPECT_EQ(test::pixelAt(600, 600), 0x20A040ul) << std::hex << test::pixelAt(600, 600);
  EXPECT_EQ(test::pixelAt(250, 60), 0x20A040ul) << std::hex << test::pixelAt(250, 60);
}
