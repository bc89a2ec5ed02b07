/*
 * Keeps the attach state of the foreground window and pushes it to the page and the state report.
 * start wires the window system's events to classify and locationChanged through weak references.
 * classify gathers the facts and decides without the lock, then updates mAttached, mReason and the
 * first-attach flag under mLock. Outside the lock it moves the overlay in follow mode and
 * publishes. locationChanged only updates the attached window's rectangle and paces emissions to
 * one per kEmitInterval. Moves that fall inside the interval are left to a delayed flush that
 * reruns classify, and mLastEmit, mPending and mFlushScheduled hold that pacing state.
 */
#include "attach/tracker.hpp"

#include "attach/classify.hpp"
#include "platform/json.hpp"

#include <tirn/text.hpp>

#include <cstdio>

namespace tirnhud::attach {

namespace {

template <class T> Json orNull(const std::optional<T> &value) {
  return value ? Json(*value) : Json(nullptr);
}

} // namespace

std::shared_ptr<Tracker> Tracker::create(WindowSystem &system, FollowTarget *follow,
                                         TrackerHooks hooks, bool followAtStart) {
  // The tracker is built with new because the constructor is private, which make_shared cannot
  // reach.
  return std::shared_ptr<Tracker>(new Tracker(system, follow, std::move(hooks), followAtStart));
}

Tracker::Tracker(WindowSystem &system, FollowTarget *follow, TrackerHooks hooks, bool followAtStart)
    : mSystem(system), mFollowTarget(follow), mHooks(std::move(hooks)),
      mOptions(system.classifyOptions()), mFollow(followAtStart) {}

void Tracker::log(LogLevel level, std::string_view text) const {
  if (mHooks.log)
    mHooks.log(level, text);
}

void Tracker::start() {
  std::weak_ptr<Tracker> weak = weak_from_this();
  WindowEvents events;
  // Each event handler captures a weak reference, so an event arriving after the tracker is gone
  // does nothing.
  events.foregroundChanged = [weak] {
    if (auto self = weak.lock())
      self->classify();
  };
  events.locationChanged = [weak](WindowId window) {
    if (auto self = weak.lock())
      self->locationChanged(window);
  };
  // A failed start only warns. The classification below still runs, so the state reflects the
  // current foreground once.
  if (auto warning = mSystem.start(std::move(events)))
    log(LogLevel::Warn, *warning);
  classify();
}

void Tracker::stop() {
  // The flag is set first, so classify, locationChanged and any pending flush return early from
  // here on.
  mStopped = true;
  mSystem.stop();
}

bool Tracker::sameAttachment(const Attached &a, const Attached &b) {
  // Every field counts, so a change of title alone is a new attachment and is emitted.
  return a.pid == b.pid && a.window == b.window && a.title == b.title && a.exe == b.exe &&
         a.rect == b.rect && a.monitorIndex == b.monitorIndex && a.dpi == b.dpi;
}

Json Tracker::toJson(const std::optional<Attached> &attached) {
  if (!attached)
    return nullptr;
  Json out = Json::object();
  out["hwnd"] = formatHandle(attached->window);
  out["pid"] = attached->pid;
  out["title"] = attached->title;
  out["exe"] = attached->exe;
  out["bounds"] = rectToJson(attached->rect);
  out["monitor"] = Json{{"index", orNull(attached->monitorIndex)}, {"dpi", orNull(attached->dpi)}};
  out["blacklisted"] = false; // a blacklisted window is never attached
  return out;
}

Json Tracker::stateLocked() const {
  Json out = Json::object();
  out["attached"] = toJson(mAttached);
  // The reason is null while a window is attached.
  out["reason"] = mReason ? Json(std::string(reasonCode(*mReason))) : Json(nullptr);
  out["firstAttach"] = mFirstAttach;
  return out;
}

Json Tracker::state() const {
  std::lock_guard lock(mLock);
  return stateLocked();
}

Json Tracker::attached() const {
  std::lock_guard lock(mLock);
  return toJson(mAttached);
}

Tracker::Attached Tracker::describeAttached(const WindowFacts &facts) {
  // The monitor index and dpi stay none when the window has no known monitor.
  Attached out{facts.window, facts.pid,    facts.title, facts.exe,
               facts.rect,   std::nullopt, std::nullopt};
  if (facts.monitor) {
    out.dpi = facts.monitor->dpi;
    out.monitorIndex = static_cast<int>(facts.monitor->index);
  }
  return out;
}

// The system's nearest monitor of the window, from the desktop's one list:
// the monitor it shares the most area with, else the closest.
std::optional<MonitorRecord> Tracker::monitorOf(const Rect &rect) const {
  if (!mHooks.monitors)
    return std::nullopt;
  const auto list = mHooks.monitors();
  // monitorNearestRect answers with an index into this same list.
  if (auto nearest = monitorNearestRect(list, rect))
    return list[*nearest];
  return std::nullopt;
}

void Tracker::classify() {
  if (mStopped)
    return;
  // Settings are read on every classification, so a settings change applies on the next call.
  const AttachSettings settings = mHooks.settings ? mHooks.settings() : AttachSettings{};
  std::optional<WindowFacts> facts;
  if (auto window = mSystem.foreground())
    facts = mSystem.describe(*window);
  if (facts)
    facts->monitor = monitorOf(facts->rect);
  // The HUD itself in front (the panel is open): the game stays attached.
  if (facts && facts->ownProcess)
    return;

  std::optional<Reason> reason;
  std::optional<Attached> next;
  if (facts) {
    reason = attach::classify(*facts, settings, mOptions);
    if (!reason)
      next = describeAttached(*facts);
  }

  bool changed = false;
  bool emitNow = false;
  bool reasonChanged = false;
  {
    std::lock_guard lock(mLock);
    reasonChanged = reason != mReason;
    bool firstJustSet = false;
    // insert().second is true only the first time this lower-cased path is seen since
    // sessionStarted. So the hint rises once per executable per session and stays up until
    // takeFirstAttach.
    if (next && settings.startupHint && mSeen.insert(tirn::lowerAscii(next->exe)).second) {
      mFirstAttach = true;
      firstJustSet = true;
    }
    // A change is attaching to something different, or detaching from something. Going from none
    // to none is not a change, even when the reason differs.
    changed = next ? (!mAttached || !sameAttachment(*mAttached, *next)) : mAttached.has_value();
    mAttached = next;
    mReason = reason;
    // A paced move still waiting is carried by this emission, so mPending is cleared with it.
    emitNow = changed || firstJustSet || mPending;
    if (emitNow) {
      mPending = false;
      mLastEmit = mHooks.now ? mHooks.now() : Clock::now();
    }
  }
  // No event tells the page of a new reason alone; the log does.
  if (reasonChanged && reason)
    log(LogLevel::Debug,
        std::string("attach tracking: not attached (") + std::string(reasonCode(*reason)) + ")");
  // In follow mode the overlay is placed and gated on every classification, not only on a change.
  if (mFollow)
    followUp(next, changed);
  if (emitNow)
    publish();
}

void Tracker::followUp(const std::optional<Attached> &attached, bool changed) {
  if (!mFollowTarget)
    return;
  FollowTarget &target = *mFollowTarget;
  if (attached) {
    target.setAttachedWindow(attached->window);
    // Each overlay step has its own try, so one failure does not skip the steps after it.
    try {
      target.setBounds(attached->rect);
    } catch (const std::exception &e) {
      log(LogLevel::Warn, std::string("could not follow the attached window: ") + e.what());
    }
    try {
      if (target.bench()) {
        if (!target.shown())
          log(LogLevel::Info, "attach tracking: showing the bench over the attached window");
        target.setShown(true);
      } else {
        target.contentGate();
      }
    } catch (const std::exception &e) {
      log(LogLevel::Warn,
          std::string("could not show / gate over the attached window: ") + e.what());
    }
    if (changed) {
      const Rect &r = attached->rect;
      log(LogLevel::Info, "attached to pid " + std::to_string(attached->pid) + " (" +
                              std::to_string(r.width) + "x" + std::to_string(r.height) + " at " +
                              std::to_string(r.x) + "," + std::to_string(r.y) + ")");
    }
    return;
  }
  // On detach, the window record is cleared first, then the panel is closed, then the overlay is
  // hidden.
  target.setAttachedWindow(std::nullopt);
  try {
    target.closePanelWithoutHandBack();
  } catch (const std::exception &e) {
    log(LogLevel::Warn, std::string("could not leave the panel on detach: ") + e.what());
  }
  if (target.shown()) {
    log(LogLevel::Info, "attach tracking: hiding (nothing attached)");
    try {
      target.setShown(false);
    } catch (const std::exception &e) {
      log(LogLevel::Warn, std::string("could not hide on detach: ") + e.what());
    }
  }
  if (changed)
    log(LogLevel::Info, "detached");
}

void Tracker::publish() {
  Json payload;
  {
    // The pace counts from the emission itself: the follow-up before it
    // (moving and gating the overlay) may take a while on a busy machine.
    std::lock_guard lock(mLock);
    // The pace is reset here as well, to the emission time rather than the time classify decided.
    mLastEmit = mHooks.now ? mHooks.now() : Clock::now();
    payload = stateLocked();
  }
  bool delivered = false;
  std::string failure = "the webview no longer takes events";
  try {
    // A missing emit hook counts as a failure and logs the default failure text.
    delivered = mHooks.emit && mHooks.emit(payload);
  } catch (const std::exception &e) {
    failure = e.what();
  }
  if (delivered)
    log(LogLevel::Debug, "attach state emitted: " + payload.dump());
  else
    log(LogLevel::Warn, "could not emit attach state: " + failure);
  // The state report is sent whether or not the event was delivered.
  if (mHooks.stateReport)
    mHooks.stateReport();
}

std::optional<std::chrono::milliseconds> Tracker::flushDelayLocked(Clock::time_point now) {
  // Only one flush is scheduled at a time. Without dispatchAfter nothing is scheduled, and the
  // pending move waits for the next classification or a later move past the interval.
  if (mFlushScheduled || !mHooks.dispatchAfter)
    return std::nullopt;
  mFlushScheduled = true;
  // One millisecond past the interval, so the flush never lands inside it.
  const auto due = mLastEmit + kEmitInterval + std::chrono::milliseconds(1);
  // For example, with the last emission at 0 ms and now at 40 ms, due is 101 ms and the delay is
  // 61 ms. The delay is never below 1 ms.
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(due - now),
                  std::chrono::milliseconds(1));
}

void Tracker::scheduleFlush(std::chrono::milliseconds delay) {
  std::weak_ptr<Tracker> weak = weak_from_this();
  mHooks.dispatchAfter(delay, [weak] {
    auto self = weak.lock();
    if (!self)
      return;
    bool pending = false;
    std::optional<std::chrono::milliseconds> again;
    {
      std::lock_guard lock(self->mLock);
      const auto now = self->mHooks.now ? self->mHooks.now() : Clock::now();
      // The pacing is checked again at fire time. If a move is still pending inside the interval,
      // the flush is rescheduled and mFlushScheduled stays true.
      if (self->mPending && now - self->mLastEmit < kEmitInterval) {
        // A timer that fired late let a move's own emission go out first:
        // the flush waits out that one's interval too.
        again = std::max(std::chrono::ceil<std::chrono::milliseconds>(
                             self->mLastEmit + kEmitInterval + std::chrono::milliseconds(1) - now),
                         std::chrono::milliseconds(1));
      } else {
        // The flag is cleared before classify, so later moves can schedule a fresh flush.
        self->mFlushScheduled = false;
        pending = self->mPending;
      }
    }
    if (again)
      self->scheduleFlush(*again);
    else if (pending)
      self->classify();
  });
}

void Tracker::locationChanged(WindowId window) {
  if (mStopped)
    return;
  {
    std::lock_guard lock(mLock);
    // This cheap check skips other windows before asking the window system, and the lock is not
    // held across frameRect.
    if (!mAttached || mAttached->window != window)
      return;
  }
  const auto rect = mSystem.frameRect(window);
  if (!rect) {
    // The window no longer exists, so a full classification detaches it.
    classify();
    return;
  }
  bool emitNow = false;
  std::optional<std::chrono::milliseconds> flushIn;
  {
    std::lock_guard lock(mLock);
    // The check is repeated because the attachment may have changed while the lock was released.
    // An unchanged rectangle emits nothing.
    if (!mAttached || mAttached->window != window || mAttached->rect == *rect)
      return;
    mAttached->rect = *rect;
    const auto now = mHooks.now ? mHooks.now() : Clock::now();
    // With the last emission at 0 ms, a move at 30 ms waits for a flush in 71 ms, while a move at
    // 150 ms emits at once.
    if (now - mLastEmit < kEmitInterval) {
      mPending = true;
      flushIn = flushDelayLocked(now);
    } else {
      mLastEmit = now;
      mPending = false; // this emission carries every earlier move
      emitNow = true;
    }
  }
  if (flushIn)
    scheduleFlush(*flushIn);
  // The overlay follows every move immediately; only the emission is paced.
  if (mFollow && mFollowTarget) {
    try {
      mFollowTarget->setBounds(*rect);
    } catch (const std::exception &e) {
      log(LogLevel::Warn, std::string("could not follow the attached window: ") + e.what());
    }
  }
  // tirnApp's report carries the bounds too; it is sent at the same pace.
  if (emitNow)
    publish();
}

Json Tracker::reevaluate() {
  classify();
  return state();
}

Json Tracker::setFollow(bool follow) {
  mFollow = follow;
  classify();
  return state();
}

Json Tracker::takeFirstAttach() {
  Json out;
  bool was = false;
  {
    std::lock_guard lock(mLock);
    was = mFirstAttach;
    mFirstAttach = false;
    // The flag is read, cleared and the state taken under one lock, so a flag set concurrently by
    // classify is either taken here or left for the next call.
    out = stateLocked();
  }
  // The hint's life is otherwise invisible in the log (no event goes out).
  if (was)
    log(LogLevel::Debug, "attach tracking: first-attach flag taken");
  return out;
}

void Tracker::sessionStarted() {
  {
    std::lock_guard lock(mLock);
    // Emptying the seen set lets each executable raise the hint again. Nothing is emitted or
    // reclassified here.
    mSeen.clear();
    mFirstAttach = false;
  }
  log(LogLevel::Debug, "attach tracking: new voice session, every game may raise the hint again");
}

} // namespace tirnhud::attach
