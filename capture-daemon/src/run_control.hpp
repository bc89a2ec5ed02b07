// The control channel of a running capture: standard input read as UTF-8
// text lines. "stop" (any letter case, surrounding white space ignored) asks
// for a stop; every other line is ignored.
//
// Threading: a ControlReader belongs to the one thread that calls next();
// reads block until input arrives or interrupt() is called from any thread.
// A ControlChannel owns its reading thread and joins it.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "control_input.hpp"

namespace tirncap {

struct ControlEvent {
  // Interrupted: interrupt() was called; the reader gives nothing more.
  enum class Kind { Stop, Other, EndOfInput, ReadError, Interrupted };
  Kind kind;
  std::string error; // ReadError only
};

// True when `line` (without its line end) is the stop command.
bool isStopCommand(std::string_view line);

class ControlReader {
public:
  // Reads the descriptor `fd` (not owned). Throws tirn::Error when the
  // reader cannot be set up.
  explicit ControlReader(int fd) : mInput(fd) {}

  // The next line's meaning, end of input, or a read error (including a line
  // that is not valid UTF-8). After a read error the reader goes on.
  ControlEvent next();

  // Makes a next() in progress, and every later one, answer Interrupted.
  // Any thread.
  void interrupt() { mInput.interrupt(); }

private:
  ControlInput mInput;
  std::string mBuffer; // bytes read but not yet split into lines
  bool mEnded = false;
  int mErrorsInRow = 0; // slows down a descriptor that keeps failing
};

// The control channel as a running reader: a thread of its own reads `fd`
// and hands every event to `handler` on that thread (an exception from it is
// dropped and the reading goes on), up to the end of the input (whose event
// is handed over too) or stop().
class ControlChannel {
public:
  using Handler = std::function<void(const ControlEvent &)>;

  // Starts the reading thread. Throws tirn::Error when it cannot be set up.
  ControlChannel(int fd, Handler handler);
  // stop().
  ~ControlChannel();
  ControlChannel(const ControlChannel &) = delete;
  ControlChannel &operator=(const ControlChannel &) = delete;

  // Ends the reading and joins the thread; the handler is not called again.
  // Not from the handler itself. Idempotent.
  void stop();

private:
  void loop();

  ControlReader mReader;
  Handler mHandler;    // reading thread only
  std::thread mThread; // joined by stop()
};

} // namespace tirncap
