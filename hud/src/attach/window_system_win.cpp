// The attach tracker's window system on Windows: out-of-context WinEvent
// hooks for foreground, move-size end, minimise and location changes, and
// the user32 / dwmapi queries of one window (its monitor is the tracker's,
// from the desktop's one monitor list).
#include "attach/window_system.hpp"

#include <tirn/error.hpp>
#include <tirn/win/text.hpp>

#include <windows.h>

#include <dwmapi.h>

#include <memory>
#include <vector>

namespace tirnhud::attach {

namespace {

// The four event ranges the tracker listens to.
struct HookRange {
  DWORD first, last;
};
constexpr HookRange kHookRanges[] = {
    {EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND},
    {EVENT_SYSTEM_MOVESIZEEND, EVENT_SYSTEM_MOVESIZEEND},
    {EVENT_SYSTEM_MINIMIZESTART, EVENT_SYSTEM_MINIMIZEEND},
    {EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE},
};

// Image paths beyond this many units are given up on (the buffer starts at
// MAX_PATH and doubles while the previous size was at most this).
constexpr DWORD kMaxImagePathDoubling = 16384;

struct HookDeleter {
  void operator()(HWINEVENTHOOK hook) const { UnhookWinEvent(hook); }
};
using Hook = std::unique_ptr<std::remove_pointer_t<HWINEVENTHOOK>, HookDeleter>;

using tirn::win::OwnedHandle;

Rect toRect(const RECT &r) {
  const LONG width = r.right - r.left, height = r.bottom - r.top;
  return Rect{r.left, r.top, width > 0 ? std::uint32_t(width) : 0u,
              height > 0 ? std::uint32_t(height) : 0u};
}

std::string title(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0)
    return {};
  std::wstring buffer(std::size_t(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, buffer.data(), length + 1);
  return tirn::win::narrow(std::wstring_view(buffer.data(), std::size_t(copied)));
}

std::string imagePath(DWORD pid) {
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process)
    return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD size = DWORD(buffer.size());
    if (QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size))
      return tirn::win::narrow(std::wstring_view(buffer.data(), size));
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > kMaxImagePathDoubling)
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

class WinWindowSystem final : public WindowSystem {
public:
  ~WinWindowSystem() override { stop(); }

  std::optional<std::string> start(WindowEvents events) override {
    stop();
    std::vector<Hook> hooks;
    for (const auto &range : kHookRanges) {
      Hook hook(SetWinEventHook(range.first, range.last, nullptr, &WinWindowSystem::hookTrampoline,
                                0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS));
      if (!hook) // the ones installed so far go with `hooks`
        return "SetWinEventHook failed — foreground tracking is off";
      hooks.push_back(std::move(hook));
    }
    mHooks = std::move(hooks);
    mEvents = std::move(events);
    sActive = this;
    return std::nullopt;
  }

  void stop() override {
    if (sActive == this)
      sActive = nullptr;
    mHooks.clear();
    mEvents = {};
  }

  std::optional<WindowId> foreground() override {
    HWND window = GetForegroundWindow();
    if (!window || !IsWindow(window))
      return std::nullopt;
    return reinterpret_cast<WindowId>(window);
  }

  std::optional<WindowFacts> describe(WindowId id) override {
    HWND window = reinterpret_cast<HWND>(id);
    if (!IsWindow(window))
      return std::nullopt;
    WindowFacts facts;
    facts.window = id;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    facts.pid = pid;
    facts.ownProcess = pid == GetCurrentProcessId();
    facts.title = title(window);
    facts.exe = imagePath(pid);
    facts.rect = frameRect(id).value_or(Rect{});
    DWORD cloaked = 0;
    facts.cloaked =
        SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) &&
        cloaked != 0;
    facts.minimized = IsIconic(window) != FALSE;
    facts.visible = IsWindowVisible(window) != FALSE;
    return facts;
  }

  std::optional<Rect> frameRect(WindowId id) override {
    HWND window = reinterpret_cast<HWND>(id);
    if (!IsWindow(window))
      return std::nullopt;
    RECT r{};
    // The DWM's bounds leave out the invisible resize borders.
    if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)))
      return toRect(r);
    if (GetWindowRect(window, &r))
      return toRect(r);
    return std::nullopt;
  }

  ClassifyOptions classifyOptions() const override { return {}; }

private:
  // Hook callbacks carry no context: the one started system of the process.
  // UI thread only (out-of-context hooks arrive through its message loop).
  static inline WinWindowSystem *sActive = nullptr;

  static void CALLBACK hookTrampoline(HWINEVENTHOOK, DWORD event, HWND window, LONG object,
                                      LONG child, DWORD, DWORD) {
    try {
      WinWindowSystem *self = sActive;
      // Only the window itself, never a part of it.
      if (!self || !window || object != OBJID_WINDOW || child != CHILDID_SELF)
        return;
      if (event == EVENT_OBJECT_LOCATIONCHANGE) {
        if (self->mEvents.locationChanged)
          self->mEvents.locationChanged(reinterpret_cast<WindowId>(window));
      } else if (self->mEvents.foregroundChanged) {
        self->mEvents.foregroundChanged();
      }
    } catch (...) {
      // Nothing may unwind into user32; the next event classifies again.
    }
  }

  std::vector<Hook> mHooks; // UI thread only
  WindowEvents mEvents;     // UI thread only
};

} // namespace

std::unique_ptr<WindowSystem> createWindowSystem() {
  return std::make_unique<WinWindowSystem>();
}

} // namespace tirnhud::attach
