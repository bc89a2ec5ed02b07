// Windows layer of the source enumeration: user32 monitors and top-level
// windows. The enumeration callbacks run synchronously on the calling
// thread and only append to a list the caller owns; nothing throws across
// them.
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "capture/sources.hpp"
#include "capture/utf16.hpp"
#include "tirn/error.hpp"
#include "tirn/win/text.hpp"

namespace tirncap::capture {
namespace {

std::string fromWide(const wchar_t *text, std::size_t length) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(text), length));
}

// The system's text for an error code, "… (os error N)".
std::string systemError(DWORD code) {
  return tirn::win::osErrorText(code);
}

Rect toRect(const RECT &r) {
  return Rect{r.left, r.top, r.right, r.bottom};
}

BOOL CALLBACK onMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto &list = *reinterpret_cast<std::vector<RawMonitor> *>(data);
  try {
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) {
      return TRUE; // skip this one, keep enumerating
    }
    std::size_t length = 0;
    while (length < CCHDEVICENAME && info.szDevice[length] != L'\0') {
      ++length;
    }
    list.push_back(RawMonitor{reinterpret_cast<std::uintptr_t>(monitor),
                              fromWide(info.szDevice, length), toRect(info.rcMonitor)});
    return TRUE;
  } catch (const std::bad_alloc &) {
    return FALSE;
  }
}

std::optional<RawWindow> shareable(HWND hwnd) {
  if (!IsWindowVisible(hwnd) || GetAncestor(hwnd, GA_ROOT) != hwnd || hwnd == GetShellWindow()) {
    return std::nullopt;
  }
  if ((GetWindowLongW(hwnd, GWL_STYLE) & WS_DISABLED) ||
      (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) {
    return std::nullopt;
  }
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) {
    return std::nullopt;
  }
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(hwnd, title.data(), length + 1);
  if (copied <= 0) {
    return std::nullopt;
  }
  RawWindow window;
  window.handle = reinterpret_cast<std::uintptr_t>(hwnd);
  window.title = fromWide(title.data(), static_cast<std::size_t>(copied));
  if (window.title.empty()) {
    return std::nullopt;
  }
  RECT rect;
  if (GetWindowRect(hwnd, &rect)) {
    window.rect = toRect(rect);
  }
  return window;
}

BOOL CALLBACK onWindow(HWND hwnd, LPARAM data) {
  auto &list = *reinterpret_cast<std::vector<RawWindow> *>(data);
  try {
    if (auto window = shareable(hwnd)) {
      list.push_back(std::move(*window));
    }
    return TRUE;
  } catch (const std::bad_alloc &) {
    return FALSE;
  }
}

} // namespace

std::vector<RawMonitor> enumerateMonitors() {
  std::vector<RawMonitor> monitors;
  if (!EnumDisplayMonitors(nullptr, nullptr, onMonitor, reinterpret_cast<LPARAM>(&monitors))) {
    throw tirn::Error("EnumDisplayMonitors", {systemError(GetLastError())});
  }
  return monitors;
}

std::vector<RawWindow> enumerateWindows() {
  std::vector<RawWindow> windows;
  // A failing enumeration keeps what it gathered up to then.
  EnumWindows(onWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

} // namespace tirncap::capture
