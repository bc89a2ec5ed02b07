// The global hotkey on a real X server: XGrabKey on the root window, key
// presses sent with xdotool (also with CapsLock and NumLock on), a key held
// by another program, the once-per-text failure rule, replacing one hotkey
// by another, and the press toggling the panel of a real overlay window.
#include <gtest/gtest.h>

#include "overlay/overlay.hpp"
#include "settings/control.hpp"
#include "shell_test_support.hpp"

#include <tirn/error.hpp>

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace tirnhud;
using namespace std::chrono_literals;

namespace {

// A stage-mode overlay (the panel may open without a game) with the
// settings control wired to it.
struct HotkeyRig {
  test::LogRecord log;
  std::unique_ptr<Shell> shell = createShell();
  std::shared_ptr<Overlay> overlay;
  std::unique_ptr<HotkeyService> service;
  SettingsStore store;
  std::unique_ptr<SettingsControl> control;
  int stateReports = 0;
  int reclassified = 0;

  HotkeyRig() {
    shell->setLog(log.fn());
    shell->createWindow(WindowOptions{});
    OverlayOptions options;
    options.stage = true;
    overlay = Overlay::create(*shell, options, log.fn());
    overlay->install();
    service = createHotkeyService();
    control = std::make_unique<SettingsControl>(
        *shell, store, *service, overlay, log.fn(),
        SettingsHooks{[this] { ++stateReports; }, [this] { ++reclassified; }});
  }
  ~HotkeyRig() { overlay->shutdown(); }

  int key(const std::string &keys) { return test::runCommand("xdotool key " + keys); }
  bool waitPanel(bool open) {
    return test::pumpUntil([&] { return overlay->panelOpen() == open; }, 5s);
  }
  Json apply(const std::string &hotkey) {
    return control->hudApplySettings(
        Json{{"hotkey", hotkey}, {"blacklist", Json::array()}, {"startupHint", true}});
  }
};

} // namespace

TEST(HotkeyX11, PressTogglesThePanelWhateverTheLockKeys) {
  HotkeyRig rig;
  EXPECT_EQ(rig.control->hudInputState(), Json::parse(R"({"hotkey":null})"));
  EXPECT_FALSE(rig.control->hotkeyRegistered());

  rig.control->start();
  EXPECT_TRUE(rig.log.contains("info hotkey registered: Shift+Backquote")) << rig.log.dump();
  EXPECT_EQ(rig.control->hudInputState(), Json::parse(R"({"hotkey":"Shift+Backquote"})"));
  EXPECT_TRUE(rig.control->hotkeyRegistered());

  // Press: the panel opens and takes the keyboard; press again: it closes.
  ASSERT_EQ(rig.key("shift+grave"), 0);
  ASSERT_TRUE(rig.waitPanel(true)) << rig.log.dump();
  EXPECT_TRUE(rig.log.contains("info hotkey toggled panel (open=true)"));
  EXPECT_EQ(rig.stateReports, 1);
  EXPECT_TRUE(test::pumpUntil(
      [&] { return test::inputFocus() == static_cast<Window>(rig.shell->window().handle()); }, 5s));
  ASSERT_EQ(rig.key("shift+grave"), 0);
  ASSERT_TRUE(rig.waitPanel(false));
  EXPECT_TRUE(rig.log.contains("info hotkey toggled panel (open=false)"));
  EXPECT_EQ(rig.stateReports, 2);

  // The grab covers CapsLock and NumLock.
  ASSERT_EQ(rig.key("Caps_Lock"), 0);
  ASSERT_EQ(rig.key("shift+grave"), 0);
  EXPECT_TRUE(rig.waitPanel(true)) << "not seen with CapsLock on";
  ASSERT_EQ(rig.key("Caps_Lock Num_Lock"), 0);
  ASSERT_EQ(rig.key("shift+grave"), 0);
  EXPECT_TRUE(rig.waitPanel(false)) << "not seen with NumLock on";
  ASSERT_EQ(rig.key("Num_Lock"), 0);

  // Other keys and other modifier sets are not ours.
  ASSERT_EQ(rig.key("grave ctrl+shift+grave"), 0);
  test::pumpFor(300ms);
  EXPECT_FALSE(rig.overlay->panelOpen());
  EXPECT_EQ(rig.stateReports, 4);
}

TEST(HotkeyX11, RegistrationRules) {
  HotkeyRig rig;
  rig.control->start();
  const int reportsAtStart = rig.stateReports;

  // Another program holds Ctrl+Shift+H and Ctrl+Shift+J.
  test::KeyHolder h(XK_h, ControlMask | ShiftMask);
  test::KeyHolder j(XK_j, ControlMask | ShiftMask);
  ASSERT_EQ(h.result(), "ok");
  ASSERT_EQ(j.result(), "ok");
  // And our default cannot be taken by anyone else while we hold it.
  EXPECT_EQ(test::KeyHolder(XK_grave, ShiftMask).result(), "busy");

  // A held key: stored, not registered, logged once per text; the previous
  // hotkey stays.
  Json stored = rig.apply("Ctrl+Shift+KeyH");
  EXPECT_EQ(stored["hotkey"], "Ctrl+Shift+KeyH");
  EXPECT_EQ(rig.log.count("warn could not register hotkey 'Ctrl+Shift+KeyH': "), 1u)
      << rig.log.dump();
  EXPECT_TRUE(rig.log.contains("BadAccess"));
  EXPECT_EQ(rig.control->hudInputState(), Json::parse(R"({"hotkey":"Shift+Backquote"})"));
  EXPECT_FALSE(rig.control->hotkeyRegistered());
  EXPECT_EQ(rig.stateReports, reportsAtStart + 1);
  rig.control->onSettings(
      Json::parse(R"({"t":"settings","settings":{"hotkey":"Ctrl+Shift+KeyH"}})"));
  EXPECT_EQ(rig.log.count("could not register hotkey 'Ctrl+Shift+KeyH'"), 1u);
  rig.apply("Ctrl+Shift+KeyJ");
  EXPECT_EQ(rig.log.count("warn could not register hotkey 'Ctrl+Shift+KeyJ': "), 1u);
  // The old hotkey still works.
  ASSERT_EQ(rig.key("shift+grave"), 0);
  EXPECT_TRUE(rig.waitPanel(true));
  ASSERT_EQ(rig.key("shift+grave"), 0);
  EXPECT_TRUE(rig.waitPanel(false));

  // Unparsable texts: logged once each.
  rig.apply("Shift+Banana");
  rig.apply("Shift+Banana");
  EXPECT_EQ(rig.log.count("warn could not parse hotkey 'Shift+Banana': unknown key 'Banana'"), 1u);

  // A free key replaces the old one, which is released for others.
  rig.log.clear();
  rig.apply("Ctrl+Alt+KeyK");
  EXPECT_TRUE(rig.log.contains("info hotkey registered: Ctrl+Alt+KeyK"));
  EXPECT_EQ(rig.control->hudInputState(), Json::parse(R"({"hotkey":"Ctrl+Alt+KeyK"})"));
  EXPECT_TRUE(rig.control->hotkeyRegistered());
  EXPECT_EQ(test::KeyHolder(XK_grave, ShiftMask).result(), "ok");
  ASSERT_EQ(rig.key("shift+grave"), 0);
  test::pumpFor(300ms);
  EXPECT_FALSE(rig.overlay->panelOpen());
  ASSERT_EQ(rig.key("ctrl+alt+k"), 0);
  EXPECT_TRUE(rig.waitPanel(true));

  // The same shortcut written differently registers nothing.
  rig.log.clear();
  const int reports = rig.stateReports;
  rig.apply(" ctrl + alt + keyk ");
  EXPECT_FALSE(rig.log.contains("hotkey registered"));
  EXPECT_EQ(rig.stateReports, reports);
  EXPECT_TRUE(rig.control->hotkeyRegistered());
  EXPECT_EQ(rig.control->hudSettings()["hotkey"], " ctrl + alt + keyk ");

  // A malformed page request changes nothing.
  const int classified = rig.reclassified;
  try {
    rig.control->hudApplySettings(Json::parse(R"({"hotkey":"F1","startupHint":true})"));
    ADD_FAILURE() << "accepted settings without a blacklist";
  } catch (const tirn::Error &e) {
    EXPECT_STREQ(e.what(), "missing field `blacklist`");
  }
  EXPECT_EQ(rig.control->hudSettings()["hotkey"], " ctrl + alt + keyk ");
  EXPECT_EQ(rig.reclassified, classified);

  // "hello" sets or clears tirnApp's own executable and re-runs the attach
  // classification.
  rig.control->onHello(Json::parse(R"({"t":"hello","server":{"exe":" C:\\Tirn\\Tirn.EXE "}})"));
  EXPECT_EQ(rig.control->hudSettings()["appExe"], "c:\\tirn\\tirn.exe");
  rig.control->onHello(Json::parse(R"({"t":"hello","server":{}})"));
  EXPECT_TRUE(rig.control->hudSettings()["appExe"].is_null());
  EXPECT_EQ(rig.reclassified, classified + 2);
}
