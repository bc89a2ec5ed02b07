/*
 * Sets up a DirectComposition target and root visual on the HUD window when constructed; attach()
 * then points a composition controller's webview into that root visual and starts following its
 * cursor. After attach, onMessage answers the window's WM_SETCURSOR and mouse messages itself, and
 * forwardMouse turns each mouse message into the webview's mouse input. Two flags carry state
 * between messages: whether a WM_MOUSELEAVE has been requested, and whether this host took the
 * mouse capture. Before attach, every message passes through unanswered.
 */
#include "shell/webview2/visual_host.hpp"

#include "platform/win_util.hpp"

#include <tirn/error.hpp>

#include <windowsx.h>

namespace tirnhud::webview2 {

namespace {

// Turns a failed HRESULT into tirn::Error, naming the step and giving the system's text for the
// code; a success passes silently.
void check(HRESULT hr, const char *what) {
  if (FAILED(hr))
    throw tirn::Error(std::string(what) + ": " + win::hresultText(hr));
}

// WM_MOUSELEAVE lies outside the WM_MOUSEFIRST..WM_MOUSELAST range, so it is tested separately.
bool isMouseMessage(UINT message) {
  return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_MOUSELEAVE;
}

// The webview's virtual-key flags are the window message's MK_* flags.
COREWEBVIEW2_MOUSE_EVENT_VIRTUAL_KEYS virtualKeys(WPARAM wParam) {
  // GET_KEYSTATE_WPARAM takes only the low word, so a wheel message's delta in the high word does
  // not leak into the key flags.
  return static_cast<COREWEBVIEW2_MOUSE_EVENT_VIRTUAL_KEYS>(GET_KEYSTATE_WPARAM(wParam));
}

} // namespace

VisualHost::VisualHost(HWND window) : mWindow(window) {
  // No rendering device: the webview brings its own surfaces; the device
  // only composes them.
  check(DCompositionCreateDevice(nullptr, __uuidof(IDCompositionDevice),
                                 reinterpret_cast<void **>(mDevice.put())),
        "DCompositionCreateDevice failed");
  // TRUE makes the composition target topmost over the window's own content.
  check(mDevice->CreateTargetForHwnd(window, TRUE, mTarget.put()),
        "could not make the window a composition target");
  check(mDevice->CreateVisual(mRoot.put()), "could not create the root visual");
  check(mTarget->SetRoot(mRoot.get()), "could not set the root visual");
  // Changes to the visual tree show only once committed.
  check(mDevice->Commit(), "could not commit the visual tree");
}

VisualHost::~VisualHost() {
  // The cursor handler registered in attach() captures this, so it is removed before the object
  // goes; without attach() there is no registration to remove.
  if (mController)
    mController->remove_CursorChanged(mCursorToken);
}

void VisualHost::attach(const ComPtr<ICoreWebView2CompositionController> &controller) {
  mController = controller;
  check(mController->put_RootVisualTarget(mRoot.get()), "could not put the webview in the visual");
  check(mDevice->Commit(), "could not commit the webview's visual");
  // Read once now so WM_SETCURSOR has a cursor before the first CursorChanged arrives.
  mController->get_Cursor(&mCursor);
  mController->add_CursorChanged(
      makeHandler<ICoreWebView2CursorChangedEventHandler, ICoreWebView2CompositionController *,
                  IUnknown *>(IID_ICoreWebView2CursorChangedEventHandler,
                              [this](ICoreWebView2CompositionController *sender, IUnknown *) {
                                HCURSOR cursor = nullptr;
                                if (SUCCEEDED(sender->get_Cursor(&cursor))) {
                                  // Kept as well as set, so later WM_SETCURSOR messages restore
                                  // the webview's cursor rather than the window class's.
                                  mCursor = cursor;
                                  SetCursor(cursor);
                                }
                                return S_OK;
                              })
          .get(),
      &mCursorToken);
}

std::optional<LRESULT> VisualHost::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!mController)
    return std::nullopt;
  // Only over the client area; over the frame, default handling picks the sizing cursors.
  // Returning TRUE stops the default handling from resetting the cursor.
  if (message == WM_SETCURSOR && LOWORD(lParam) == HTCLIENT && mCursor) {
    SetCursor(mCursor);
    return TRUE;
  }
  if (!isMouseMessage(message))
    return std::nullopt;
  forwardMouse(message, wParam, lParam);
  // Zero marks the mouse message as handled by this host.
  return 0;
}

void VisualHost::forwardMouse(UINT message, WPARAM wParam, LPARAM lParam) {
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  UINT32 mouseData = 0;
  switch (message) {
  case WM_MOUSEWHEEL:
  case WM_MOUSEHWHEEL:
    // Wheel positions come in screen coordinates.
    mouseData = static_cast<UINT32>(GET_WHEEL_DELTA_WPARAM(wParam));
    ScreenToClient(mWindow, &point);
    break;
  case WM_XBUTTONDOWN:
  case WM_XBUTTONUP:
  case WM_XBUTTONDBLCLK:
    // Tells which extra button (XBUTTON1 or XBUTTON2) changed.
    mouseData = GET_XBUTTON_WPARAM(wParam);
    break;
  case WM_MOUSELEAVE:
    mTrackingLeave = false;
    // WM_MOUSELEAVE carries no position, so the origin is sent.
    point = POINT{0, 0};
    break;
  case WM_MOUSEMOVE:
    if (!mTrackingLeave) {
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, mWindow, 0};
      // Each request yields a single WM_MOUSELEAVE, so it is asked again on the first move after
      // every leave; when the call fails the flag stays false and the next move retries.
      mTrackingLeave = TrackMouseEvent(&track) != FALSE;
    }
    break;
  case WM_LBUTTONDOWN:
  case WM_RBUTTONDOWN:
  case WM_MBUTTONDOWN:
    // A drag that leaves the window still ends in the page.
    SetCapture(mWindow);
    // Recorded so the button-up releases only a capture this host took.
    mCaptured = true;
    break;
  case WM_LBUTTONUP:
  case WM_RBUTTONUP:
  case WM_MBUTTONUP:
    if (mCaptured) {
      ReleaseCapture();
      mCaptured = false;
    }
    break;
  default:
    break;
  }
  // The cast holds because the webview's mouse event kinds share their values with the window
  // messages.
  mController->SendMouseInput(static_cast<COREWEBVIEW2_MOUSE_EVENT_KIND>(message),
                              virtualKeys(wParam), mouseData, point);
}

} // namespace tirnhud::webview2
