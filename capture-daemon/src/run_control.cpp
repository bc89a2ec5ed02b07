/*
 * Splits standard input into lines and turns each into an event: stop, another line, end of input
 * or read error. ControlReader buffers raw bytes and yields one event per next(), and
 * ControlChannel runs it on its own thread, passing events to the handler until the input ends or
 * an interrupt arrives.
 */
#include "run_control.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "tirn/thread_name.hpp"
#include "tirn/utf8.hpp"

namespace tirncap {
namespace {

// A line longer than this without a line end is no command; it is dropped
// instead of growing the buffer without bound.
constexpr std::size_t kMaxLine = 64 * 1024;
// Back-off after repeated read errors, so a broken descriptor cannot spin.
constexpr std::chrono::milliseconds kErrorBackoff{100};

ControlEvent classify(std::string line) {
  // After the split at the line feed, a CRLF line end leaves its carriage return behind; dropping
  // it keeps it out of the UTF-8 check.
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  if (!tirn::isValidUtf8(line)) {
    return {ControlEvent::Kind::ReadError, "stream did not contain valid UTF-8"};
  }
  return {isStopCommand(line) ? ControlEvent::Kind::Stop : ControlEvent::Kind::Other, {}};
}

} // namespace

bool isStopCommand(std::string_view line) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!line.empty() && isSpace(line.front())) {
    line.remove_prefix(1);
  }
  while (!line.empty() && isSpace(line.back())) {
    line.remove_suffix(1);
  }
  constexpr std::string_view kStop = "stop";
  if (line.size() != kStop.size()) {
    return false;
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // ASCII-only lowercasing, so "STOP" and "Stop" match and no locale affects the comparison.
    if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != kStop[i]) {
      return false;
    }
  }
  return true;
}

ControlEvent ControlReader::next() {
  for (;;) {
    if (auto end = mBuffer.find('\n'); end != std::string::npos) {
      std::string line = mBuffer.substr(0, end);
      mBuffer.erase(0, end + 1);
      return classify(std::move(line));
    }
    if (mEnded) {
      // Input that ended without a final line feed still yields its last line before EndOfInput.
      if (!mBuffer.empty()) {
        return classify(std::exchange(mBuffer, {}));
      }
      return {ControlEvent::Kind::EndOfInput, {}};
    }
    // Reached only when no line feed is buffered, so this is one line still growing; each read
    // adds at most 4096 bytes past the limit before this check drops it.
    if (mBuffer.size() > kMaxLine) {
      mBuffer.clear();
      return {ControlEvent::Kind::ReadError, "line too long"};
    }
    char chunk[4096];
    InputResult result = mInput.read(chunk, sizeof chunk);
    switch (result.kind) {
    case InputResult::Kind::Data:
      mErrorsInRow = 0;
      mBuffer.append(chunk, result.size);
      break;
    case InputResult::Kind::End:
      mEnded = true;
      break;
    case InputResult::Kind::Interrupted:
      return {ControlEvent::Kind::Interrupted, {}};
    case InputResult::Kind::Error:
      // The first error in a row is reported at once; from the second on, each waits kErrorBackoff
      // first, and a failed pause ends the reader as Interrupted.
      if (++mErrorsInRow > 1 && !mInput.pause(kErrorBackoff)) {
        return {ControlEvent::Kind::Interrupted, {}};
      }
      return {ControlEvent::Kind::ReadError, std::move(result.error)};
    }
  }
}

ControlChannel::ControlChannel(int fd, Handler handler)
    : mReader(fd), mHandler(std::move(handler)), mThread([this] { loop(); }) {}

ControlChannel::~ControlChannel() {
  stop();
}

void ControlChannel::stop() {
  // Interrupt before joining: a thread blocked in a read would otherwise never return.
  mReader.interrupt();
  if (mThread.joinable()) {
    mThread.join();
  }
}

void ControlChannel::loop() {
  tirn::nameThisThread("tirncap-stdin");
  for (;;) {
    ControlEvent event = mReader.next();
    if (event.kind == ControlEvent::Kind::Interrupted) {
      return;
    }
    try {
      mHandler(event);
    } catch (const std::exception &) {
      // A thread entry point lets nothing escape; the handler's failure to
      // act on one line must not end the channel.
    }
    if (event.kind == ControlEvent::Kind::EndOfInput) {
      return;
    }
  }
}

} // namespace tirncap
