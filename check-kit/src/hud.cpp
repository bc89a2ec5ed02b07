// tirnhud.exe with this machine's WebView2 runtime, fed by the kit's
// stand-in for tirnApp (a named pipe, a token, hello, a voice session with
// a roster and a speaker), over a kit window that plays the game: a
// borderless window over the work area, painted in one known colour.
//
// In order: the HUD says "ready"; its log shows both window guards
// installed; it attaches to the kit window when that window has the
// foreground (the state report names it, and the overlay covers it); a
// screenshot shows the widgets (with a member's picture that the HUD read
// from the session's cache folder) and, through the transparent rest, the kit
// window's colour; a click on a transparent point reaches the kit window;
// the hotkey opens the panel and Escape, typed into the page, closes it.
#include "check.hpp"
#include "picture.hpp"
#include "screen.hpp"
#include "test_window.hpp"

#include <tirn/fake_tirnapp.hpp>
#include <tirn/testing/child_process.hpp>
#include <tirn/utf8_path.hpp>
#include <tirn/win/text.hpp>

#include <windows.h>

#include <fstream>
#include <sstream>

namespace tirn::check {
namespace {

using namespace std::chrono_literals;
using tirn::testing::ChildOptions;
using tirn::testing::ChildProcess;
using tirn::testing::FakeTirnApp;
using tirn::testing::FakeTirnAppOptions;
using tirn::testing::Json;

// The HUD's first start may have to create its webview profile, hence the long wait.
constexpr auto kReadyLimit = 45s; // the webview's first start creates its profile
// The limit for each later step: the guards, each state report, the picture and the click.
constexpr auto kStepLimit = 8s;
constexpr COLORREF kGameColour = RGB(200, 30, 180);
// The same colour as kGameColour in the packed form that `Image::pixel` is compared against;
// change the two together.
constexpr std::uint32_t kGameRgb = 0xC81EB4;
// The speaking member's picture: one colour, found again in the screenshot.
constexpr std::uint32_t kAvatarRgb = 0x18E0C8;
// The picture is a 96 × 96 square of kAvatarRgb, 9216 pixels; only kAvatarPixels of them must be
// found in the screenshot.
constexpr int kAvatarSide = 96;
constexpr int kAvatarPixels = 40; // fewer: the page drew its letter disc instead
// Both guard texts are looked for as substrings anywhere in the HUD's log; the frame guard's is
// only the start of its line.
constexpr char kWindowGuard[] = "window guard installed (TOOLWINDOW pinned on every style write)";
constexpr char kFrameGuard[] = "frame guard enabled (";
constexpr int kReportWidth = 640; // screenshots are scaled down to this for the report

// Answers an empty string while the log does not exist yet, so the callers simply poll again.
std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The handle in the form the HUD's state report uses, "0x" and uppercase hex (a handle of 0x1A2B
// gives "0x1A2B"); the two are compared as exact strings.
std::string hudHandle(HWND hwnd) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return text;
}

// The HUD's visible top-level window (the overlay).
HWND findHudWindow(DWORD pid) {
  // EnumWindows's callback cannot capture, so the pid and the answer travel through LPARAM in this
  // struct.
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM p) -> BOOL {
        auto *s = reinterpret_cast<Search *>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        // The first visible top-level window of the HUD process is taken; FALSE stops the
        // enumeration.
        if (owner == s->pid && IsWindowVisible(hwnd)) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A point whose square of `radius` shows only the game's colour.
std::optional<POINT> transparentPoint(const Image &image, int radius) {
  // Scans from the centre toward the bottom right in steps of `radius`, sampling every second
  // pixel of the (2r+1)-sided square around each candidate; `x < width - radius` keeps the square
  // inside the image.
  for (int y = image.height / 2; y < image.height - radius; y += radius)
    for (int x = image.width / 2; x < image.width - radius; x += radius) {
      bool clear = true;
      for (int dy = -radius; dy <= radius && clear; dy += 2)
        for (int dx = -radius; dx <= radius && clear; dx += 2)
          clear = image.pixel(x + dx, y + dy) == kGameRgb;
      if (clear)
        return POINT{x, y};
    }
  return std::nullopt;
}

// All the keys go down in order, then come up in reverse, so {Shift, Backquote} gives Shift↓ `↓ `↑
// Shift↑; one SendInput call keeps other input from slipping in between.
void sendKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    inputs.push_back(in);
  }
  for (auto it = keys.end(); it != keys.begin();) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *--it;
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The events carry no move flag, so the press and release land where SetCursorPos put the cursor,
// in screen coordinates.
void clickAt(POINT screen) {
  SetCursorPos(screen.x, screen.y);
  INPUT inputs[2]{};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, inputs, sizeof(INPUT));
}

// Holds one run's state: the game window, the fake tirnApp and the HUD process live as members for
// the whole run, and each step either succeeds or records a fail and answers false, which stops
// `run`.
class HudRun {
public:
  // The cache root is made absolute because the session and the avatar path are sent to the HUD,
  // which runs as another process.
  HudRun(const Context &context, CheckResult &result)
      : mContext(context), mResult(result), mLog(context.outDir / "tirnhud-check.log"),
        mCacheRoot(std::filesystem::absolute(context.outDir)),
        mAvatar(mCacheRoot / "hud-avatar.png") {}

  void run();

private:
  bool startHud();
  bool waitForGuards();
  bool waitForAttach();
  bool checkPicture();
  bool checkPanel();
  bool waitForState(const std::function<bool(const Json &)> &match, std::size_t &from);
  // Only the last fail's reason survives, but each step returns right after calling this.
  void fail(std::string reason) {
    mResult.status = Status::Fail;
    mResult.reason = std::move(reason);
  }

  const Context &mContext;
  CheckResult &mResult;
  std::filesystem::path mLog;
  std::unique_ptr<TestWindow> mGame;
  std::unique_ptr<FakeTirnApp> mApp;
  std::unique_ptr<ChildProcess> mHud;
  std::optional<Image> mShot;
  std::filesystem::path mCacheRoot; // the session's cache folder: absolute, as tirnApp's
  std::filesystem::path mAvatar;
};

bool HudRun::startHud() {
  std::error_code ignored;
  // Removing the old log makes the guard lines and the "could not start" lines come from this run
  // only.
  std::filesystem::remove(mLog, ignored);
  FakeTirnAppOptions options;
  // The pipe name carries the kit's process id, so two kits at once do not share a pipe.
  options.path = "\\\\.\\pipe\\tirn-check-hud-" + std::to_string(GetCurrentProcessId());
  // The same token goes to the fake app and, through TIRNHUD_TOKEN, to the HUD.
  options.token = randomToken();
  options.helloExtra = {{"server", {{"app", "tirn-check"}, {"version", TIRN_VERSION}}},
                        {"mode", "check"}};
  mApp = std::make_unique<FakeTirnApp>(options);
  ChildOptions child;
  child.argv = {tirn::utf8Of(mContext.program("tirnhud.exe")), "--log", tirn::utf8Of(mLog)};
  child.env = {{"TIRNHUD_MODE", "spawn"},
               {"TIRNHUD_PIPE", options.path},
               {"TIRNHUD_TOKEN", options.token},
               {"TIRNHUD_PROTOCOL", "1"}};
  child.input = ChildOptions::Input::Null;
  mHud = std::make_unique<ChildProcess>(std::move(child));
  // Bounded by whatever the run has left, not only by kReadyLimit.
  const auto end = std::chrono::steady_clock::now() + mContext.budget(kReadyLimit);
  while (std::chrono::steady_clock::now() < end) {
    // Each round waits 250 ms for "ready" and then checks whether the HUD has already exited.
    if (mApp->waitForFrame("ready", 250ms))
      return true;
    if (const auto exited = mHud->poll()) {
      std::string line;
      // Keeps the last log line that mentions "could not start", cut to begin at "tirnHUD could
      // not start" when that text is present.
      for (const auto &l : tirn::testing::splitLines(readFile(mLog)))
        if (l.find("could not start") != std::string::npos)
          line = l.substr(l.find("tirnHUD could not start") != std::string::npos
                              ? l.find("tirnHUD could not start")
                              : 0);
      mResult.detail("tirnhud exit", std::to_string(exited->value));
      // A missing or broken WebView2 runtime is a machine limit, so the check becomes unavailable
      // rather than failed.
      if (line.find("WebView2 runtime") != std::string::npos) {
        mResult.status = Status::Unavailable;
        mResult.reason =
            "the Microsoft Edge WebView2 runtime is missing or cannot start here: " + line;
      } else {
        fail("tirnhud.exe ended before it was ready (exit " + std::to_string(exited->value) + ")" +
             (line.empty() ? "" : ": " + line));
      }
      return false;
    }
  }
  // The message names kReadyLimit even when the run's budget cut the wait shorter.
  fail("tirnhud.exe did not send \"ready\" within " + std::to_string(kReadyLimit.count()) + " s");
  return false;
}

bool HudRun::waitForGuards() {
  const auto end = std::chrono::steady_clock::now() + mContext.budget(kStepLimit);
  std::string log;
  while (std::chrono::steady_clock::now() < end) {
    log = readFile(mLog);
    if (log.find(kWindowGuard) != std::string::npos && log.find(kFrameGuard) != std::string::npos)
      return true;
    Sleep(100);
  }
  // When both lines are missing, only the window guard is named.
  fail(std::string("the HUD's log does not show both guards installed: ") +
       (log.find(kWindowGuard) == std::string::npos ? "no \"window guard installed\" line"
                                                    : "no \"frame guard enabled\" line"));
  return false;
}

// `from` is a record index: the search starts there and, on a match, moves past it, so a later
// wait never matches the same state frame again.
bool HudRun::waitForState(const std::function<bool(const Json &)> &match, std::size_t &from) {
  const auto found = mApp->waitFor(
      [&](const tirn::testing::FakeRecord &r) {
        return r.kind == tirn::testing::FakeRecord::Kind::Frame &&
               r.frame.value("t", std::string()) == "state" && match(r.frame);
      },
      mContext.budget(kStepLimit), from);
  if (found)
    from = *found + 1;
  return found.has_value();
}

bool HudRun::waitForAttach() {
  // Taken before the activation, since the state report must name exactly this handle.
  const std::string handle = hudHandle(mGame->hwnd());
  std::size_t from = 0;
  // Attaching is expected once the kit window has the foreground.
  mGame->activate();
  const bool attached = waitForState(
      [&](const Json &state) {
        return state.contains("attached") && state["attached"].is_object() &&
               state["attached"].value("hwnd", std::string()) == handle;
      },
      from);
  if (!attached) {
    fail("the HUD did not attach to the kit window (" + handle +
         ") when it became the foreground window");
    return false;
  }
  HWND hud = findHudWindow(static_cast<DWORD>(mHud->pid()));
  RECT hudRect{}, game{};
  GetWindowRect(mGame->hwnd(), &game);
  if (!hud || !GetWindowRect(hud, &hudRect)) {
    fail("the HUD attached but shows no window");
    return false;
  }
  RECT overlap{};
  IntersectRect(&overlap, &hudRect, &game);
  // The intersection's area over the kit window's: a 1920 × 1040 window overlapped 1920 × 1000
  // gives 0.96 and passes; below 0.9 fails; the percentage in the report is truncated.
  const double covered = double(overlap.right - overlap.left) * (overlap.bottom - overlap.top) /
                         (double(game.right - game.left) * (game.bottom - game.top));
  mResult.detail("overlay covers the kit window", std::to_string(int(covered * 100)) + "%");
  if (covered < 0.9) {
    fail("the overlay does not follow the kit window (it covers " +
         std::to_string(int(covered * 100)) + "% of it)");
    return false;
  }
  return true;
}

bool HudRun::checkPicture() {
  // Gives the widgets time to fade in before the first screenshot.
  Sleep(1500); // the widgets fade in
  RECT area{};
  // The screenshot covers only the kit window's rectangle, so shot coordinates are relative to its
  // top left.
  GetWindowRect(mGame->hwnd(), &area);
  std::string error;
  // The member's picture arrives on its own after the rows: shots are taken
  // until it shows, within the step's limit.
  const auto end = std::chrono::steady_clock::now() + mContext.budget(kStepLimit);
  double avatar = 0;
  for (;;) {
    mShot = grabScreen(area, error);
    if (!mShot) {
      fail("no screenshot: " + error);
      return false;
    }
    // colourShare answers a share of the image, so it is multiplied by the pixel count before
    // being compared with kAvatarPixels.
    avatar = colourShare(*mShot, kAvatarRgb, 8, 0, 0, mShot->width, mShot->height, 1);
    // Ends when the picture shows or time is up; either way the last shot is the one judged below.
    if (avatar * mShot->width * mShot->height >= kAvatarPixels ||
        std::chrono::steady_clock::now() >= end)
      break;
    Sleep(250);
  }
  // The screenshot is attached before any judgement, so a failed report still shows it.
  mResult.screenshots.push_back({"the HUD over the kit window (its colour shows through)",
                                 encodePng(scaledDown(*mShot, kReportWidth))});
  std::size_t game = 0;
  const std::size_t total = static_cast<std::size_t>(mShot->width) * mShot->height;
  // Exact matches only: any pixel the overlay tints counts as a widget, not as the game.
  for (std::size_t i = 0; i < total; ++i)
    game += mShot->pixel(int(i % mShot->width), int(i / mShot->width)) == kGameRgb;
  const double clear = double(game) / total;
  mResult.detail("transparent share", std::to_string(int(clear * 100)) + "%");
  // At least half of the kit window must show its colour unchanged through the overlay.
  if (clear < 0.5) {
    fail("the kit window's colour shows through only " + std::to_string(int(clear * 100)) +
         "% of the overlay: per-pixel transparency does not work");
    return false;
  }
  // At least 1/500 of the pixels must differ from the game colour: for 1920 × 1080, 2,073,600 /
  // 500 = 4147 pixels.
  if (total - game < total / 500) {
    fail("the screenshot shows no HUD widgets over the kit window");
    return false;
  }
  // The share is turned back into a count, rounded to the nearest pixel.
  const auto avatarPixels = static_cast<std::size_t>(avatar * total + 0.5);
  mResult.detail("member picture pixels", std::to_string(avatarPixels));
  if (avatarPixels < kAvatarPixels) {
    std::string refusal;
    // The last "hudcache:" line of the log is quoted as the HUD's own reason.
    for (const auto &line : tirn::testing::splitLines(readFile(mLog)))
      if (line.find("hudcache:") != std::string::npos)
        refusal = line;
    fail("the speaking member's picture, an image in the session's cache folder, is not drawn "
         "(the HUD reads it through its hudcache scheme)" +
         (refusal.empty() ? std::string() : ": " + refusal));
    return false;
  }
  const auto point = transparentPoint(*mShot, 12);
  if (!point) {
    fail("no transparent point to click through");
    return false;
  }
  const int before = mGame->clicks();
  // Shot coordinates plus the window's top left give the screen point.
  clickAt(POINT{area.left + point->x, area.top + point->y});
  // Waits up to 20 × 50 ms, one second, for the kit window to count the click.
  for (int i = 0; i < 20 && mGame->clicks() == before; ++i)
    Sleep(50);
  if (mGame->clicks() == before) {
    fail("a click on a transparent point of the overlay did not reach the kit window");
    return false;
  }
  return true;
}

bool HudRun::checkPanel() {
  // Starts after every record so far, so a state frame from before the hotkey, such as the attach,
  // cannot match; the same `from` carries on, so "closed" must come after "open".
  std::size_t from = mApp->recordCount();
  sendKeys({VK_SHIFT, VK_OEM_3}); // the default hotkey, Shift+Backquote
  if (!waitForState([](const Json &s) { return s.value("panel", "") == "open"; }, from)) {
    fail("the hotkey (Shift+Backquote) did not open the panel");
    return false;
  }
  // A short pause after the panel opens before Escape is typed.
  Sleep(500);
  sendKeys({VK_ESCAPE});
  if (!waitForState([](const Json &s) { return s.value("panel", "") == "closed"; }, from)) {
    fail("Escape did not close the panel: the keyboard does not reach the page");
    return false;
  }
  return true;
}

void HudRun::run() {
  mGame = std::make_unique<TestWindow>(
      TestWindow::Options{L"tirn-check game", {}, kGameColour, false, true});
  if (!startHud())
    return;
  const std::string session = "check";
  // Ada's picture lies in the session's cache folder, as tirnApp's do.
  Image avatar{kAvatarSide, kAvatarSide, {}};
  // 96 × 96 pixels, three bytes each, red, green and blue taken from the packed value.
  for (int i = 0; i < kAvatarSide * kAvatarSide; ++i)
    avatar.rgb.insert(avatar.rgb.end(), {std::uint8_t(kAvatarRgb >> 16),
                                         std::uint8_t(kAvatarRgb >> 8), std::uint8_t(kAvatarRgb)});
  const auto png = encodePng(avatar);
  // Written before the session frames are sent, so the file is there when the HUD reads it.
  std::ofstream(mAvatar, std::ios::binary)
      .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
  const Json ada = {{"id", "u1"}, {"name", "Ada"}, {"avatar", tirn::utf8Of(mAvatar)}};
  // Bob has no picture, so the roster has one entry of each kind.
  const Json bob = {{"id", "u2"}, {"name", "Bob"}, {"avatar", nullptr}};
  // Sent in this order: the session first, then the roster naming its members, then "speaking"
  // naming u1, which is the member whose picture is looked for.
  for (const Json &frame :
       {Json{{"t", "session.start"},
             {"session",
              {{"id", session},
               {"cacheRoot", tirn::utf8Of(mCacheRoot)},
               {"serverName", "tirn-check"},
               {"channelName", "check"}}}},
        Json{{"t", "roster"},
             {"sessionId", session},
             {"entries", Json::array({{{"user", ada}}, {{"user", bob}}})}},
        Json{{"t", "speaking"}, {"sessionId", session}, {"users", Json::array({"u1"})}}})
    mApp->send(frame);
  // The steps run in order and the first one that fails ends the run with its own reason.
  if (!waitForGuards() || !waitForAttach() || !checkPicture() || !checkPanel())
    return;
  // Pass is set only here, after every step; an early return leaves the status as a step set it.
  mResult.status = Status::Pass;
  mResult.reason = "ready; both guards installed; attached to and covering the kit window; "
                   "a member's picture read from the session cache; transparent where nothing "
                   "is drawn, click-through, hotkey and Escape work";
}

} // namespace

// The HudRun is a temporary, so its members, the HUD process among them, are destroyed as soon as
// `run` returns.
void runHud(const Context &context, CheckResult &result) {
  HudRun(context, result).run();
}

} // namespace tirn::check
