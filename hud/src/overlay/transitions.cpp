/*
 * Performs the overlay's state transitions on the UI thread through ui(): showing, hiding,
 * click-through, focus, panel open and close, bounds and the content gate. Transitions update
 * mRecord under mLock and bump its generation. Conditional calls pass the generation they were
 * decided on and return nullopt instead of acting when it has moved. Native window calls run
 * outside the lock, and afterwards afterTransition re-asserts the window while transitionLog
 * writes the diagnostic line.
 */
#include "overlay/internal.hpp"

#include <tirn/error.hpp>

#include <cmath>

namespace tirnhud {

using namespace overlay_detail;

// Returns the new generation, or nullopt when conditional and the generation no longer equals the
// one passed in.
std::optional<std::uint64_t> Overlay::setShown(bool show, bool conditional,
                                               std::uint64_t generation) {
  return ui([&]() -> std::optional<std::uint64_t> {
    bool was = false;
    {
      std::lock_guard lock(mLock);
      if (conditional && mRecord.generation != generation)
        return std::nullopt;
      was = mRecord.shown;
    }
    if (show)
      win().show();
    else
      win().hide();
    std::uint64_t now = 0;
    {
      std::lock_guard lock(mLock);
      mRecord.shown = show;
      now = ++mRecord.generation;
    }
    afterTransition();
    if (was != show) {
      if (show) {
        transitionLog("show");
        try {
          // A failed re-sync is only a warning; the show itself has already happened.
          auto [width, height] = win().refitWebview();
          logLine(Severity::Info, "webview bounds re-synced (show) → " + std::to_string(width) +
                                      "x" + std::to_string(height));
        } catch (const std::exception &e) {
          logLine(Severity::Warn, std::string("could not re-sync the webview bounds: ") + e.what());
        }
        emitEvent("hud://shown", nullptr, "could not tell the webview it was shown: ");
      } else {
        transitionLog("hide");
      }
    }
    return now;
  });
}

std::optional<std::uint64_t> Overlay::setClickThrough(bool on, bool conditional,
                                                      std::uint64_t generation) {
  return ui([&]() -> std::optional<std::uint64_t> {
    {
      std::lock_guard lock(mLock);
      if (conditional && mRecord.generation != generation)
        return std::nullopt;
    }
    // Never activatable while it ignores the pointer: drop focusability
    // first when turning on, restore it last when turning off.
    if (on) {
      win().setFocusable(false);
      win().setPointerPassThrough(true);
    } else {
      win().setPointerPassThrough(false);
      win().setFocusable(true);
    }
    // Each call bumps the generation and logs a transition, whether or not the mode actually
    // changed.
    std::uint64_t now = 0;
    {
      std::lock_guard lock(mLock);
      mRecord.clickThrough = on;
      now = ++mRecord.generation;
    }
    afterTransition();
    transitionLog(on ? "click-through on" : "click-through off");
    return now;
  });
}

void Overlay::focusSelf() {
  ui([&] {
    auto foreground = desktop().foregroundWindow();
    // The foreground is remembered only when it is another window, so a later hand-back never
    // targets the overlay itself.
    if (foreground && *foreground != win().handle()) {
      std::lock_guard lock(mLock);
      mRecord.previousForeground = foreground;
    }
    // Click-through is turned off before showing, so the window is focusable by the time it is
    // shown and asks for the foreground; a refused foreground request only warns, and focus is
    // still requested.
    setClickThrough(false);
    setShown(true);
    if (!win().takeForeground())
      logLine(Severity::Warn, "SetForegroundWindow(self) refused — no foreground rights yet");
    win().focus();
  });
}

void Overlay::openPanel() {
  ui([&] {
    {
      std::lock_guard lock(mLock);
      if (mRecord.panelOpen)
        return;
      // Bench and stage modes may open the panel without an attached game window.
      if (!mOptions.bench && !mOptions.stage && !mRecord.attached) {
        logLine(Severity::Info, "panel not opened — not attached to a game");
        return;
      }
      // The flag is set and the generation bumped before any window calls, so conditional work
      // decided earlier is skipped as stale.
      mRecord.panelOpen = true;
      ++mRecord.generation;
    }
    try {
      focusSelf();
    } catch (const std::exception &) {
      {
        std::lock_guard lock(mLock);
        mRecord.panelOpen = false;
        ++mRecord.generation;
      }
      try {
        setClickThrough(true);
      } catch (const std::exception &e) {
        logLine(Severity::Warn,
                std::string("could not restore click-through after a failed panel open: ") +
                    e.what());
      }
      try {
        contentGate();
      } catch (const std::exception &e) {
        logLine(Severity::Warn,
                std::string("could not re-run the content gate after a failed panel open: ") +
                    e.what());
      }
      throw;
    }
    emitEvent("hud://panel", Json{{"open", true}}, "could not tell the webview about the panel: ");
    transitionLog("panel opened");
    // A second transition line records the state again after kPanelSettle; it is dropped if the
    // Overlay is gone or stopping by then.
    scheduleLater(kPanelSettle,
                  [](Overlay &o) { o.ui([&] { o.transitionLog("panel settled"); }); });
  });
}

void Overlay::closePanel(bool handBack) {
  ui([&] {
    bool wasOpen = false;
    {
      std::lock_guard lock(mLock);
      wasOpen = mRecord.panelOpen;
      mRecord.panelOpen = false;
      // The generation moves only when the panel was actually open, so closing a closed panel
      // leaves pending conditional work valid.
      if (wasOpen)
        ++mRecord.generation;
    }
    if (wasOpen)
      emitEvent("hud://panel", Json{{"open", false}},
                "could not tell the webview about the panel: ");
    // Handing back goes through restoreForeground, which turns click-through on itself before
    // re-activating the previous window.
    if (handBack)
      restoreForeground(false, std::chrono::milliseconds(0));
    else
      setClickThrough(true);
    if (wasOpen) {
      logLine(Severity::Info, "panel closed (foreground handed back: " + boolText(handBack) + ")");
      transitionLog("panel closed");
    }
    // Runs even when the panel was already closed, so the window may be hidden here if nothing
    // else calls for it.
    contentGate();
  });
}

bool Overlay::togglePanel() {
  return ui([&] {
    // Returns the state afterwards, which can still be false when openPanel declined because no
    // game is attached.
    if (panelOpen())
      closePanel(true);
    else
      openPanel();
    return panelOpen();
  });
}

void Overlay::restoreForeground(bool benchRecovery, std::chrono::milliseconds delay) {
  ui([&] {
    setClickThrough(true);
    std::optional<NativeWindow> target;
    bool attached = false;
    {
      std::lock_guard lock(mLock);
      // An attached game window stays the target for later calls; a remembered previous foreground
      // is consumed and only put back when activation is refused.
      if (mRecord.attached) {
        target = mRecord.attached;
        attached = true;
      } else {
        target = mRecord.previousForeground;
        mRecord.previousForeground.reset();
      }
    }
    if (target) {
      if (desktop().windowExists(*target)) {
        if (!desktop().activateWindow(*target)) {
          logLine(Severity::Warn,
                  "SetForegroundWindow(previous) refused — keeping the target for a retry");
          if (!attached) {
            std::lock_guard lock(mLock);
            mRecord.previousForeground = target;
          }
        }
      } else {
        logLine(Severity::Info, "previous foreground window no longer exists");
      }
    }
    // Only in bench mode is click-through turned off again after the clamped delay, as conditional
    // work that is skipped if the window changes first.
    if (benchRecovery && mOptions.bench)
      scheduleDelayed("bench click-through recovery", clampDelay(delay.count()),
                      Delayed::ClickThroughOff);
  });
}

void Overlay::setBounds(const Rect &rect) {
  // Degenerate bounds are rejected before they are recorded, so boundsCheck never re-applies them.
  if (rect.width == 0 || rect.height == 0)
    throw tirn::Error("degenerate bounds " + std::to_string(rect.width) + "x" +
                      std::to_string(rect.height));
  {
    std::lock_guard lock(mLock);
    // Recorded before moving, so boundsCheck can restore these bounds even if the move below
    // fails.
    mRecord.requestedBounds = rect;
  }
  ui([&] {
    try {
      win().moveResize(rect);
    } catch (const std::exception &e) {
      logLine(Severity::Warn, std::string("could not move the window directly (") + e.what() +
                                  ") — using the shell's position and size");
      // When the direct move throws, position and size are set as two separate calls.
      win().setPosition(rect.x, rect.y);
      win().setSize(rect.width, rect.height);
    }
    afterTransition();
  });
}

Overlay::GateResult Overlay::contentGate() {
  // In bench mode visibility is left entirely to the explicit show and hide calls.
  if (mOptions.bench)
    return GateResult::Unchanged;
  return ui([&] {
    for (int attempt = 0; attempt < kGateAttempts; ++attempt) {
      bool wanted = false;
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(mLock);
        // The window is wanted when the panel is open, or when there is content and either a game
        // window is attached or stage mode is on; an already matching state returns Unchanged.
        wanted = mRecord.panelOpen ||
                 (mRecord.hasContent && (mRecord.attached.has_value() || mOptions.stage));
        if (wanted == mRecord.shown)
          return GateResult::Unchanged;
        generation = mRecord.generation;
      }
      // The show or hide applies only if nothing bumped the generation since the decision;
      // otherwise the loop decides again, up to kGateAttempts times before giving up.
      if (!setShown(wanted, true, generation))
        continue; // the window changed meanwhile: decide again
      logLine(Severity::Info,
              wanted ? "content gate: showing" : "content gate: hiding (nothing to show)");
      return GateResult::Changed;
    }
    logLine(Severity::Warn, "content gate: state kept changing, giving up this round");
    return GateResult::GaveUp;
  });
}

void Overlay::setAttached(std::optional<NativeWindow> window) {
  std::lock_guard lock(mLock);
  // The generation moves only on a real change, which invalidates conditional work decided under
  // the old attachment.
  if (mRecord.attached != window) {
    mRecord.attached = window;
    ++mRecord.generation;
  }
}

// Reads under mLock, like every other access to mRecord in these methods.
bool Overlay::panelOpen() const {
  std::lock_guard lock(mLock);
  return mRecord.panelOpen;
}

bool Overlay::clickThrough() const {
  std::lock_guard lock(mLock);
  return mRecord.clickThrough;
}

bool Overlay::shown() const {
  std::lock_guard lock(mLock);
  return mRecord.shown;
}

bool Overlay::hasContent() const {
  std::lock_guard lock(mLock);
  return mRecord.hasContent;
}

std::uint64_t Overlay::generation() const {
  std::lock_guard lock(mLock);
  return mRecord.generation;
}

} // namespace tirnhud
