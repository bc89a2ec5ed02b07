// The global hotkey on X11: a passive key grab on the root window for each
// combination of the lock modifiers, so the shortcut works whatever the
// CapsLock and NumLock state. Presses reach us through a GDK event filter on
// the UI thread.
#include "platform/x11.hpp"
#include "settings/hotkey.hpp"

#include <tirn/error.hpp>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <map>
#include <vector>

namespace tirnhud {

namespace {

// The keysym that a keyboard code's key produces on a US layout.
KeySym keysymFor(const std::string &code) {
  // Codes whose keysym cannot be computed from their name live in this table. It is searched
  // first, so "Backquote" gives XK_grave before any prefix rule below is tried.
  static const std::map<std::string, KeySym> named = {
      {"Backquote", XK_grave},
      {"Minus", XK_minus},
      {"Equal", XK_equal},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Backslash", XK_backslash},
      {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},
      {"Comma", XK_comma},
      {"Period", XK_period},
      {"Slash", XK_slash},
      {"IntlBackslash", XK_less},
      {"Escape", XK_Escape},
      {"Space", XK_space},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Backspace", XK_BackSpace},
      {"Delete", XK_Delete},
      {"Insert", XK_Insert},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Prior},
      {"PageDown", XK_Next},
      {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
      {"PrintScreen", XK_Print},
      {"ScrollLock", XK_Scroll_Lock},
      {"Pause", XK_Pause},
      {"NumpadAdd", XK_KP_Add},
      {"NumpadSubtract", XK_KP_Subtract},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadEnter", XK_KP_Enter},
      {"NumpadEqual", XK_KP_Equal},
      {"ContextMenu", XK_Menu},
  };
  if (auto it = named.find(code); it != named.end())
    return it->second;
  // Letters, digits and numpad digits rely on each keysym range being consecutive. For example,
  // "KeyC" gives XK_a + ('C' - 'A') = XK_a + 2, which is XK_c, the lower-case keysym the unshifted
  // key produces.
  if (code.size() == 4 && code.rfind("Key", 0) == 0)
    return XK_a + (code[3] - 'A');
  if (code.size() == 6 && code.rfind("Digit", 0) == 0)
    return XK_0 + (code[5] - '0');
  if (code.size() == 7 && code.rfind("Numpad", 0) == 0)
    return XK_KP_0 + (code[6] - '0');
  // Any other code that starts with F is read as a function key number: "F5" gives XK_F1 + (5 - 1)
  // = XK_F4 + 1, which is XK_F5.
  if (code.size() >= 2 && code[0] == 'F')
    return XK_F1 + (std::stoi(code.substr(1)) - 1);
  // NoSymbol makes resolve report that no key produces the code, without asking the server.
  return NoSymbol;
}

// Translates the shortcut's own modifier bits into the X core mask used by XGrabKey and by the
// event state. Alt is taken as Mod1 and Super as Mod4, and any other bit in mods is dropped.
unsigned int modifierMask(std::uint32_t mods) {
  unsigned int mask = 0;
  if (mods & kModShift)
    mask |= ShiftMask;
  if (mods & kModControl)
    mask |= ControlMask;
  if (mods & kModAlt)
    mask |= Mod1Mask;
  if (mods & kModSuper)
    mask |= Mod4Mask;
  return mask;
}

// The modifier bit NumLock sets (usually Mod2), 0 when no key has it.
unsigned int numLockMask(Display *display) {
  // The modifier map has 8 rows (Shift, Lock, Control, Mod1 to Mod5) of max_keypermod key codes
  // each. The row holding NumLock's key code gives the bit: row 4 gives 1 << 4, which is Mod2Mask.
  KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
  if (!numLock)
    return 0;
  XModifierKeymap *map = XGetModifierMapping(display);
  if (!map)
    return 0;
  unsigned int mask = 0;
  // The outer loop stops at the first row found, and the map is freed on every path once it was
  // obtained.
  for (int mod = 0; mod < 8 && !mask; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == numLock) {
        mask = 1u << mod;
        break;
      }
  XFreeModifiermap(map);
  return mask;
}

// Gives the text put into grab and ungrab errors. Only BadAccess is explained, since it is what
// XGrabKey reports when another client already grabbed the same key and modifiers.
const char *xErrorName(int code) {
  switch (code) {
  case BadAccess:
    return "BadAccess: another program holds this key";
  case BadValue:
    return "BadValue";
  case BadWindow:
    return "BadWindow";
  default:
    return "X error";
  }
}

class X11HotkeyService final : public HotkeyService {
public:
  // The filter is added for all windows (nullptr) so the root-window key events that the grabs
  // produce reach filter. GDK keeps the raw this pointer until the destructor removes it.
  X11HotkeyService() {
    GdkDisplay *gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk))
      throw tirn::Error("the global hotkey needs an X11 display");
    mDisplay = GDK_DISPLAY_XDISPLAY(gdk);
    mRoot = DefaultRootWindow(mDisplay);
    // Held keys then repeat as presses only, which the filter ignores.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(mDisplay, True, &supported);
    gdk_window_add_filter(nullptr, &X11HotkeyService::filterThunk, this);
  }

  // The filter is removed before the grabs, so no key event reaches the object while it is being
  // torn down. XFlush sends the queued ungrab requests at once rather than at the next event
  // round.
  ~X11HotkeyService() override {
    gdk_window_remove_filter(nullptr, &X11HotkeyService::filterThunk, this);
    for (const auto &grab : mGrabs)
      ungrabKey(grab);
    XFlush(mDisplay);
  }

  // resolve throws before any X request when the key cannot be mapped. One grab is made per lock
  // combination (two or four), and the trap collects any error from all of them. On failure every
  // combination is ungrabbed and mGrabs is left unchanged.
  void grab(const Shortcut &shortcut) override {
    Grab grab = resolve(shortcut);
    x11::ErrorTrap trap(mDisplay);
    for (unsigned int locks : lockCombinations())
      XGrabKey(mDisplay, grab.keycode, grab.mask | locks, mRoot, False, GrabModeAsync,
               GrabModeAsync);
    if (int code = trap.error()) {
      ungrabKey(grab);
      throw tirn::Error(std::string("could not grab ") + formatShortcut(shortcut) + " (" +
                        xErrorName(code) + ")");
    }
    mGrabs.push_back(grab);
  }

  // Matches on the whole Shortcut and releases only the first match. The entry is erased before an
  // X error is thrown, so a failed ungrab still forgets the shortcut. A shortcut that was never
  // grabbed throws.
  void ungrab(const Shortcut &shortcut) override {
    for (auto it = mGrabs.begin(); it != mGrabs.end(); ++it)
      if (it->shortcut == shortcut) {
        x11::ErrorTrap trap(mDisplay);
        ungrabKey(*it);
        mGrabs.erase(it);
        if (int code = trap.error())
          throw tirn::Error(std::string("XUngrabKey failed (") + xErrorName(code) + ")");
        return;
      }
    throw tirn::Error(formatShortcut(shortcut) + " is not grabbed");
  }

  void setHandler(std::function<void(const Shortcut &, bool)> handler) override {
    mHandler = std::move(handler);
  }

private:
  // held is true between a reported press and its release; filter uses it to swallow key repeat
  // and to pair the release with the press.
  struct Grab {
    Shortcut shortcut;
    KeyCode keycode = 0;
    unsigned int mask = 0;
    bool held = false;
  };

  // The keycode comes from the display's current mapping through the US keysym. A keyboard where
  // no key yields that keysym gets an error instead of a grab on key code 0.
  Grab resolve(const Shortcut &shortcut) {
    KeySym sym = keysymFor(shortcut.code);
    KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(mDisplay, sym);
    if (!keycode)
      throw tirn::Error("no key on this keyboard produces " + shortcut.code);
    return Grab{shortcut, keycode, modifierMask(shortcut.modifiers), false};
  }

  // The list is rebuilt on each call, so grab and ungrabKey use the NumLock bit of the current
  // modifier map. With NumLock on Mod2 it is 0, Lock, Mod2 and Lock|Mod2.
  std::vector<unsigned int> lockCombinations() {
    unsigned int num = numLockMask(mDisplay);
    if (!num)
      return {0, LockMask};
    return {0, LockMask, num, LockMask | num};
  }

  void ungrabKey(const Grab &grab) {
    for (unsigned int locks : lockCombinations())
      XUngrabKey(mDisplay, grab.keycode, grab.mask | locks, mRoot);
  }

  // Runs inside a C callback from GDK, so the member call is wrapped in a catch-all.
  static GdkFilterReturn filterThunk(GdkXEvent *raw, GdkEvent *, gpointer data) {
    auto *self = static_cast<X11HotkeyService *>(data);
    try {
      return self->filter(static_cast<XEvent *>(raw));
    } catch (...) {
      return GDK_FILTER_CONTINUE; // nothing may escape into GDK
    }
  }

  // Only key events on the root window count, which is where the passive grabs deliver them. Lock
  // bits are masked away and only the four tracked modifiers are kept. Shift+Backquote with
  // CapsLock on thus gives state ShiftMask and matches a grab whose mask is ShiftMask.
  GdkFilterReturn filter(XEvent *event) {
    if (event->type != KeyPress && event->type != KeyRelease)
      return GDK_FILTER_CONTINUE;
    if (event->xkey.window != mRoot)
      return GDK_FILTER_CONTINUE;
    unsigned int ignored = LockMask | numLockMask(mDisplay);
    unsigned int state =
        event->xkey.state & ~ignored & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    const bool pressed = event->type == KeyPress;
    for (auto &grab : mGrabs) {
      if (grab.keycode != event->xkey.keycode)
        continue;
      // A release ends the hold whatever modifiers are still down (they are
      // often let go first).
      if (pressed ? grab.mask != state : !grab.held)
        continue;
      // With detectable auto-repeat, a held key sends further KeyPress events and no releases in
      // between. A press on a grab that is already held is swallowed without calling the handler.
      if (pressed && grab.held)
        return GDK_FILTER_REMOVE; // key repeat
      grab.held = pressed;
      Shortcut shortcut = grab.shortcut; // the handler may change mGrabs
      if (mHandler)
        mHandler(shortcut, pressed);
      // REMOVE stops GDK from handling the event further; keys with no matching grab pass through
      // unchanged.
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  Display *mDisplay = nullptr;
  Window mRoot = None;
  std::vector<Grab> mGrabs; // UI thread only
  std::function<void(const Shortcut &, bool)> mHandler;
};

} // namespace

// X11 grabs a key code, which names the physical key whatever the layout:
// nothing to follow, nothing to log.
std::unique_ptr<HotkeyService> createHotkeyService(LogFn) {
  // Construction throws tirn::Error when the default GDK display is missing or is not X11.
  return std::make_unique<X11HotkeyService>();
}

} // namespace tirnhud
