// A bounded multi-producer, single-consumer queue with closing, used for the
// two queues between the HUD host and the IPC client.
//
// Ownership: Sender is copyable; the queue closes when the last Sender is
// destroyed (or any Sender calls close()). Receiver is move-only; the queue
// closes when it is destroyed or calls close(). After closing, senders fail
// with Closed at once, while the receiver still drains the entries already
// queued before it answers Closed.
//
// Threading: every member function may be called from any thread. The
// notifiers run on the thread that caused the change, with the queue's lock
// held: they must only wake someone up (post to an executor, set a flag) and
// must not call back into the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tirn::hudipc {

enum class SendStatus { Ok, Full, Closed };
enum class ReceiveStatus { Item, Empty, Closed };

namespace detail {

template <class T> struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable itemsChanged; // an item arrived or the queue closed
  std::condition_variable roomChanged;  // room was freed or the queue closed
  std::deque<T> items;                  // guarded by mutex
  const std::size_t capacity;
  std::size_t senders = 0;      // guarded by mutex
  bool closed = false;          // guarded by mutex
  std::function<void()> onItem; // guarded by mutex
  std::function<void()> onRoom; // guarded by mutex

  void closeLocked() {
    if (closed)
      return;
    closed = true;
    itemsChanged.notify_all();
    roomChanged.notify_all();
    if (onItem)
      onItem();
    if (onRoom)
      onRoom();
  }
};

} // namespace detail

template <class T> class Sender {
public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : mState(std::move(state)) {
    if (mState) {
      std::lock_guard lock(mState->mutex);
      ++mState->senders;
    }
  }
  Sender(const Sender &other) : Sender(other.mState) {}
  Sender(Sender &&other) noexcept : mState(std::move(other.mState)) {}
  Sender &operator=(Sender other) noexcept {
    std::swap(mState, other.mState);
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const noexcept { return mState != nullptr; }

  // Queues `value` without waiting. It is moved from only on Ok.
  SendStatus trySend(T &value) {
    if (!mState)
      return SendStatus::Closed;
    std::lock_guard lock(mState->mutex);
    if (mState->closed)
      return SendStatus::Closed;
    if (mState->items.size() >= mState->capacity)
      return SendStatus::Full;
    pushLocked(std::move(value));
    return SendStatus::Ok;
  }
  SendStatus trySend(T &&value) { return trySend(value); }

  // Queues `value`, blocking the calling thread while the queue is full.
  // Answers false when the queue is (or becomes) closed.
  bool send(T value) {
    if (!mState)
      return false;
    std::unique_lock lock(mState->mutex);
    mState->roomChanged.wait(
        lock, [&] { return mState->closed || mState->items.size() < mState->capacity; });
    if (mState->closed)
      return false;
    pushLocked(std::move(value));
    return true;
  }

  bool closed() const {
    if (!mState)
      return true;
    std::lock_guard lock(mState->mutex);
    return mState->closed;
  }

  void close() {
    if (!mState)
      return;
    std::lock_guard lock(mState->mutex);
    mState->closeLocked();
  }

  // Called whenever room is freed or the queue closes (lock held; see above).
  // One notifier per queue; an empty function removes it.
  void setRoomNotifier(std::function<void()> notifier) {
    if (!mState)
      return;
    std::lock_guard lock(mState->mutex);
    mState->onRoom = std::move(notifier);
  }

private:
  void pushLocked(T &&value) {
    mState->items.push_back(std::move(value));
    mState->itemsChanged.notify_one();
    if (mState->onItem)
      mState->onItem();
  }

  void release() noexcept {
    if (!mState)
      return;
    std::lock_guard lock(mState->mutex);
    if (--mState->senders == 0)
      mState->closeLocked();
  }

  std::shared_ptr<detail::QueueState<T>> mState;
};

template <class T> class Receiver {
public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : mState(std::move(state)) {}
  Receiver(Receiver &&other) noexcept : mState(std::move(other.mState)) {}
  Receiver &operator=(Receiver &&other) noexcept {
    if (this != &other) {
      close();
      mState = std::move(other.mState);
    }
    return *this;
  }
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;
  ~Receiver() { close(); }

  explicit operator bool() const noexcept { return mState != nullptr; }

  ReceiveStatus tryReceive(T &out) {
    if (!mState)
      return ReceiveStatus::Closed;
    std::lock_guard lock(mState->mutex);
    return takeLocked(out);
  }

  // Waits at most `timeout` for an entry.
  template <class Rep, class Period>
  ReceiveStatus receiveFor(T &out, std::chrono::duration<Rep, Period> timeout) {
    if (!mState)
      return ReceiveStatus::Closed;
    std::unique_lock lock(mState->mutex);
    mState->itemsChanged.wait_for(lock, timeout,
                                  [&] { return mState->closed || !mState->items.empty(); });
    return takeLocked(out);
  }

  // Waits for the next entry; nullopt once the queue is closed and drained.
  std::optional<T> receive() {
    if (!mState)
      return std::nullopt;
    std::unique_lock lock(mState->mutex);
    mState->itemsChanged.wait(lock, [&] { return mState->closed || !mState->items.empty(); });
    T out;
    if (takeLocked(out) != ReceiveStatus::Item)
      return std::nullopt;
    return out;
  }

  // True when an entry is waiting or the queue is closed: a receive would
  // not wait.
  bool readyOrClosed() const {
    if (!mState)
      return true;
    std::lock_guard lock(mState->mutex);
    return mState->closed || !mState->items.empty();
  }

  void close() {
    if (!mState)
      return;
    std::lock_guard lock(mState->mutex);
    mState->closeLocked();
  }

  // Called whenever an entry arrives or the queue closes (lock held; see
  // above). One notifier per queue; an empty function removes it.
  void setItemNotifier(std::function<void()> notifier) {
    if (!mState)
      return;
    std::lock_guard lock(mState->mutex);
    mState->onItem = std::move(notifier);
  }

private:
  ReceiveStatus takeLocked(T &out) {
    if (mState->items.empty())
      return mState->closed ? ReceiveStatus::Closed : ReceiveStatus::Empty;
    out = std::move(mState->items.front());
    mState->items.pop_front();
    mState->roomChanged.notify_one();
    if (mState->onRoom)
      mState->onRoom();
    return ReceiveStatus::Item;
  }

  std::shared_ptr<detail::QueueState<T>> mState;
};

template <class T> std::pair<Sender<T>, Receiver<T>> makeQueue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace tirn::hudipc
