// Blocking reads of the control channel's input (standard input) that
// another thread can end at any time, so the reading thread can be joined.
//
// Threading: read() and pause() belong to the one reading thread;
// interrupt() may be called from any thread, any number of times. It ends a
// read() or pause() in progress, and every later one answers at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tirncap {

struct InputResult {
  enum class Kind { Data, End, Error, Interrupted };
  Kind kind;
  std::size_t size = 0; // Data only: bytes placed in the buffer
  std::string error;    // Error only
};

class ControlInput {
public:
  // Reads from the descriptor `fd` (not owned). Throws tirn::Error when the
  // wake-up mechanism cannot be set up.
  explicit ControlInput(int fd);
  ~ControlInput();
  ControlInput(const ControlInput &) = delete;
  ControlInput &operator=(const ControlInput &) = delete;

  // Waits for bytes, the end of the input, an error or an interrupt.
  InputResult read(char *buffer, std::size_t size);
  // Sleeps for `duration` unless interrupted first; false when interrupted.
  bool pause(std::chrono::milliseconds duration);
  // Ends the reading for good. Returns once a read() in progress on another
  // thread has given up (pause() at once).
  void interrupt();

private:
  struct Platform;
  std::unique_ptr<Platform> mPlatform;
};

} // namespace tirncap
