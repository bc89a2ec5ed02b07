// The native window behind the HUD, as the overlay sees it: narrow hooks that
// each platform's shell implements (X11 under GTK on Linux). Every member is
// called on the UI thread only; failures throw tirn::Error with a text meant
// for the page.
#pragma once

#include "shell/types.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tirnhud {

// One entry of the shell's own monitor list (toolkit view).
struct ShellMonitor {
  std::optional<std::string> name;
  double scaleFactor = 1.0;
  Rect rect; // physical pixels
};

// One monitor as the window system reports it.
struct SystemMonitor {
  std::optional<std::string> name;
  Rect bounds;
  Rect workArea;
  bool primary = false;
  std::optional<int> dpi; // effective DPI (96 x scale)
};

class WindowControl {
public:
  virtual ~WindowControl() = default;

  virtual NativeWindow handle() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  // Queries: a failed query answers false / an empty value.
  virtual bool isVisible() = 0;
  virtual bool isAlwaysOnTop() = 0;
  virtual bool isFocused() = 0;

  // Whether the window may be activated / take keyboard focus.
  virtual void setFocusable(bool focusable) = 0;
  virtual bool focusable() = 0;
  // Whether pointer input falls through the window to what lies below.
  virtual void setPointerPassThrough(bool passThrough) = 0;
  virtual bool pointerPassThrough() = 0;

  // Outer rectangle in physical pixels.
  virtual Rect outerRect() = 0;
  virtual double scaleFactor() = 0;
  // Moves and resizes through the window system directly, without
  // activating or restacking the window.
  virtual void moveResize(const Rect &rect) = 0;
  // The toolkit's own position and size calls (fallback for moveResize).
  virtual void setPosition(std::int32_t x, std::int32_t y) = 0;
  virtual void setSize(std::uint32_t width, std::uint32_t height) = 0;
  // Makes the webview fill the client area again; answers its new size.
  virtual std::pair<int, int> refitWebview() = 0;

  // Gives the window the keyboard focus.
  virtual void focus() = 0;
  // Keeps the window above every other (re-asserted after transitions).
  virtual void raiseToTop() = 0;

  // The toolkit's monitor list; throws when it cannot be read.
  virtual std::vector<ShellMonitor> monitors() = 0;
  // The window system's monitors; empty when the query fails.
  virtual std::vector<SystemMonitor> systemMonitors() = 0;

  // The window that has the foreground (the window manager's active window).
  virtual std::optional<NativeWindow> foregroundWindow() = 0;
  // Asks for `window` to become the foreground window; false when refused.
  virtual bool activateWindow(NativeWindow window) = 0;
  virtual bool windowExists(NativeWindow window) = 0;

  // Called on the UI thread with the new scale factor when it changes.
  virtual void setScaleChangedHandler(std::function<void(double)> handler) = 0;
};

// The overrides of WindowControl, declared once for every platform's window
// class (the list follows the interface above).
#define TIRNHUD_WINDOW_CONTROL_OVERRIDES                                                           \
  NativeWindow handle() const override;                                                            \
  void show() override;                                                                            \
  void hide() override;                                                                            \
  bool isVisible() override;                                                                       \
  bool isAlwaysOnTop() override;                                                                   \
  bool isFocused() override;                                                                       \
  void setFocusable(bool focusable) override;                                                      \
  bool focusable() override;                                                                       \
  void setPointerPassThrough(bool passThrough) override;                                           \
  bool pointerPassThrough() override;                                                              \
  Rect outerRect() override;                                                                       \
  double scaleFactor() override;                                                                   \
  void moveResize(const Rect &rect) override;                                                      \
  void setPosition(std::int32_t x, std::int32_t y) override;                                       \
  void setSize(std::uint32_t width, std::uint32_t height) override;                                \
  std::pair<int, int> refitWebview() override;                                                     \
  void focus() override;                                                                           \
  void raiseToTop() override;                                                                      \
  std::vector<ShellMonitor> monitors() override;                                                   \
  std::vector<SystemMonitor> systemMonitors() override;                                            \
  std::optional<NativeWindow> foregroundWindow() override;                                         \
  bool activateWindow(NativeWindow window) override;                                               \
  bool windowExists(NativeWindow window) override;                                                 \
  void setScaleChangedHandler(std::function<void(double)> handler) override

} // namespace tirnhud
