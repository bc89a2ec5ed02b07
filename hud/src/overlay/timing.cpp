/*
 * Runs overlay work later on the shell's dispatcher without keeping the Overlay alive: each
 * callback holds only a weak pointer and drops out if the Overlay is gone or stopping.
 * scheduleDelayed registers a ticket in mPending under mLock, and only the caller that erases it
 * reports the outcome. It also remembers the generation the work was decided on, so fireDelayed
 * applies the change only if nothing moved since. boundsCheck re-applies the last requested bounds
 * when the window drifted while they still lie on a monitor.
 */
#include "overlay/internal.hpp"

#include <tirn/error.hpp>

#include <cmath>

namespace tirnhud {

using namespace overlay_detail;

void Overlay::scheduleLater(std::chrono::milliseconds delay, std::function<void(Overlay &)> work) {
  // The weak pointer lets the Overlay be destroyed while the work is queued; the log function is
  // copied so the callback can warn through its own copy.
  std::weak_ptr<Overlay> weak = weak_from_this();
  LogFn log = mLog;
  const bool queued = mShell.dispatchAfter(delay, [weak, work = std::move(work), log] {
    auto self = weak.lock();
    if (!self || self->stopping())
      return;
    try {
      work(*self);
    } catch (const ShuttingDown &) {
    } catch (const std::exception &e) {
      if (log)
        log(Severity::Warn, std::string("delayed overlay work failed: ") + e.what());
    }
  });
  if (!queued)
    logLine(Severity::Warn, "could not schedule delayed overlay work: the app is shutting down");
}

bool Overlay::stopping() const {
  std::lock_guard lock(mLock);
  return mStopping;
}

bool Overlay::takePending(std::uint64_t ticket) {
  std::lock_guard lock(mLock);
  return mPending.erase(ticket) > 0;
}

void Overlay::scheduleDelayed(std::string label, std::chrono::milliseconds delay, Delayed what) {
  const std::uint64_t decidedOn = generation();
  logLine(Severity::Info,
          label + " scheduled in " + ms(delay) + " (generation " + std::to_string(decidedOn) + ")");
  const std::string skippedAtExit = label + " skipped — the app is shutting down";
  // Tickets start at 1, so 0 means no ticket was registered because stopping had already begun.
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mLock);
    if (!mStopping) {
      ticket = ++mLastTicket;
      mPending.emplace(ticket, label);
    }
  }
  if (ticket == 0) {
    logLine(Severity::Info, skippedAtExit);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  std::weak_ptr<Overlay> weak = weak_from_this();
  // Captures copies of every value, including the start time, so fireDelayed can report how late
  // the work actually ran.
  const bool queued = mShell.dispatchAfter(delay, [=] {
    auto self = weak.lock();
    // Without the ticket, shutdown() has already said it was skipped.
    if (!self || !self->takePending(ticket))
      return;
    self->fireDelayed(label, start, delay, what, decidedOn);
  });
  // If the shell refuses the job, the ticket is erased here; if it is already gone, the skip was
  // reported elsewhere and is not logged twice.
  if (!queued && takePending(ticket))
    logLine(Severity::Info, skippedAtExit);
}

void Overlay::fireDelayed(const std::string &label, std::chrono::steady_clock::time_point start,
                          std::chrono::milliseconds delay, Delayed what, std::uint64_t decidedOn) {
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  };
  try {
    // Both actions are conditional on decidedOn: if any transition bumped the generation since,
    // they return nullopt and change nothing. For example, work decided at generation 5 that finds
    // 6 after a panel open is logged as skipped.
    auto done = what == Delayed::ReShow ? setShown(true, true, decidedOn)
                                        : setClickThrough(false, true, decidedOn);
    if (done)
      logLine(Severity::Info, label + " fired after " + ms(elapsed()) + " (was " + ms(delay) + ")");
    else
      logLine(Severity::Info, label + " skipped after " + ms(elapsed()) +
                                  " — the window changed since generation " +
                                  std::to_string(decidedOn) +
                                  ", so there was nothing left to undo");
  } catch (const ShuttingDown &) {
    logLine(Severity::Info, label + " skipped — the app is shutting down");
  } catch (const std::exception &e) {
    logLine(Severity::Warn, label + " failed after " + ms(elapsed()) + ": " + e.what());
  }
}

void Overlay::scheduleBoundsCheck(std::string label, std::optional<double> newScale) {
  std::weak_ptr<Overlay> weak = weak_from_this();
  // Queued without delay, so the check runs on a later turn of the dispatcher rather than inside
  // the caller.
  bool queued = mShell.dispatch([weak, label, newScale] {
    if (auto self = weak.lock())
      self->boundsCheck(label, newScale);
  });
  if (!queued)
    logLine(Severity::Warn,
            label + ": could not schedule the bounds re-check: the app is shutting down");
}

void Overlay::boundsCheck(const std::string &label, std::optional<double> newScale) {
  ui([&] {
    std::optional<Rect> requested;
    {
      std::lock_guard lock(mLock);
      requested = mRecord.requestedBounds;
    }
    // With no requested bounds there is nothing to restore; the note is logged only for a scale
    // change.
    if (!requested) {
      if (newScale)
        logLine(Severity::Info, label + ": no bounds were requested yet, nothing to re-apply");
      return;
    }
    Rect current = win().outerRect();
    const auto monitors = monitorRecords();
    // The requested rectangle decides which monitor applies, not where the window is now.
    auto holder = monitorHolding(monitors, *requested);
    if (!holder) {
      logLine(Severity::Info, label + ": requested bounds " + describeRect(*requested) +
                                  " are on no monitor any more — leaving the window where "
                                  "Windows put it (" +
                                  describeRect(current) + ")");
      return;
    }
    // A scale change counts as ours only when it matches the monitor under the requested bounds,
    // at 96 DPI per 1.0. A monitor at 144 DPI gives 1.5, so a reported 1.25 differs by 0.25 and is
    // left alone. Without a DPI value the comparison is skipped.
    if (newScale && monitors[*holder].dpi) {
      double monitorScale = *monitors[*holder].dpi / 96.0;
      if (std::fabs(*newScale - monitorScale) >= 0.01) {
        logLine(Severity::Info, label + ": scale " + numberText(*newScale) +
                                    " is not the monitor under the requested bounds (" +
                                    numberText(monitorScale) + ") — not ours to undo");
        return;
      }
    }
    if (current == *requested) {
      logLine(Severity::Info, label + ": bounds intact (" + describeRect(current) + ")");
      return;
    }
    try {
      win().moveResize(*requested);
      afterTransition();
      // current still holds the position from before the move, which is what the line reports as
      // the drift.
      logLine(Severity::Info, label + ": window drifted to " + describeRect(current) +
                                  " — re-applied " + describeRect(*requested));
    } catch (const std::exception &) {
      logLine(Severity::Warn, label + ": window drifted to " + describeRect(current) +
                                  " and re-applying " + describeRect(*requested) + " failed");
    }
  });
}

} // namespace tirnhud
