// The HUD's webview drawn as a DirectComposition visual of the HUD window
// (WebView2's visual hosting), so the page's own alpha reaches the desktop:
// where the page is transparent or half transparent, the game shows through
// by exactly that much. The window has no redirection bitmap; the visual
// tree (target → root visual → the webview's visuals) is all it shows.
//
// With visual hosting the webview has no window of its own to take the
// mouse: the host window forwards its mouse messages here, and the webview's
// cursor is set from here. The keyboard reaches the webview through the
// controller's focus (MoveFocus), as with a windowed webview.
//
// Threading: UI thread only (the thread that owns the window).
#pragma once

#include "shell/webview2/com_support.hpp"

#include <windows.h>

#include <dcomp.h>

#include <optional>

namespace tirnhud::webview2 {

class VisualHost {
public:
  // The composition target of `window` and its root visual. Throws
  // tirn::Error when DirectComposition cannot be set up.
  explicit VisualHost(HWND window);
  ~VisualHost();
  VisualHost(const VisualHost &) = delete;
  VisualHost &operator=(const VisualHost &) = delete;

  // Makes the webview of `controller` draw into the root visual and follows
  // its cursor. Throws tirn::Error.
  void attach(const ComPtr<ICoreWebView2CompositionController> &controller);

  // The window's mouse and cursor messages: forwarded to the webview and
  // answered here; nullopt for every other message.
  std::optional<LRESULT> onMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
  void forwardMouse(UINT message, WPARAM wParam, LPARAM lParam);

  HWND mWindow;
  ComPtr<IDCompositionDevice> mDevice;
  ComPtr<IDCompositionTarget> mTarget;
  ComPtr<IDCompositionVisual> mRoot;
  ComPtr<ICoreWebView2CompositionController> mController;
  EventRegistrationToken mCursorToken{};
  HCURSOR mCursor = nullptr;   // the webview's current cursor
  bool mTrackingLeave = false; // WM_MOUSELEAVE asked for
  bool mCaptured = false;      // a button is down over the webview
};

} // namespace tirnhud::webview2
