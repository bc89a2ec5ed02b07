/*
 * Windows implementation of DesktopQueries. monitors() collects each HMONITOR through
 * EnumDisplayMonitors. describe() then turns each handle into a MonitorRecord with its enumeration
 * position as index, its device name, effective DPI, bounds and work area. Window ids travel as
 * NativeWindow integers and are cast back to HWND for the foreground, activation and existence
 * calls. A failed monitor call throws tirn::Error, so the caller gets a whole list or an
 * exception.
 */
#include "platform/desktop_win.hpp"

#include "platform/win_util.hpp"

#include <tirn/error.hpp>

#include <shellscalingapi.h>

namespace tirnhud {

namespace {

// The DPI at which Windows draws at 100 %.
constexpr double kBaseDpi = 96.0;

// A negative extent (right before left) is clamped to 0 instead of wrapping to a huge unsigned
// width or height.
Rect toRect(const RECT &r) {
  return Rect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
              static_cast<std::uint32_t>(std::max<LONG>(r.right - r.left, 0)),
              static_cast<std::uint32_t>(std::max<LONG>(r.bottom - r.top, 0))};
}

HWND asHwnd(NativeWindow w) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w));
}

// The list parameter carries the vector address passed by monitors(). Returning TRUE keeps the
// enumeration going to the last monitor.
BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR> *>(list)->push_back(monitor);
  return TRUE;
}

// The effective DPI (the one the display settings' scale gives), which is
// what the snapshot's dpi and scaleFactor report.
std::optional<int> effectiveDpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  // A reported DPI of 0 counts as unknown, the same as a failed call.
  if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0)
    return static_cast<int>(x);
  return std::nullopt;
}

MonitorRecord describe(HMONITOR monitor, std::size_t index) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info))
    throw tirn::Error("GetMonitorInfoW failed: " + win::lastErrorText());
  MonitorRecord record;
  record.index = index;
  record.name = win::narrow(info.szDevice);
  record.dpi = effectiveDpi(monitor);
  // Without a DPI the scale is 1.0; a monitor at 144 DPI gets 144 / 96 = 1.5.
  record.scaleFactor = record.dpi.value_or(96) / kBaseDpi;
  record.bounds = toRect(info.rcMonitor);
  record.workArea = toRect(info.rcWork);
  record.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  return record;
}

class Win32Desktop final : public DesktopQueries {
public:
  std::vector<MonitorRecord> monitors() override {
    std::vector<HMONITOR> handles;
    if (!EnumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&handles)))
      throw tirn::Error("EnumDisplayMonitors failed: " + win::lastErrorText());
    std::vector<MonitorRecord> out;
    for (HMONITOR monitor : handles)
      out.push_back(describe(monitor, out.size()));
    return out;
  }

  std::optional<NativeWindow> foregroundWindow() override {
    HWND w = GetForegroundWindow();
    if (!w)
      return std::nullopt;
    // The HWND's pointer bits become the integer id; asHwnd reverses the same casts.
    return static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(w));
  }

  bool activateWindow(NativeWindow window) override {
    return SetForegroundWindow(asHwnd(window)) != FALSE;
  }

  bool windowExists(NativeWindow window) override { return IsWindow(asHwnd(window)) != FALSE; }
};

} // namespace

std::unique_ptr<DesktopQueries> createDesktopQueries() {
  return std::make_unique<Win32Desktop>();
}

} // namespace tirnhud
