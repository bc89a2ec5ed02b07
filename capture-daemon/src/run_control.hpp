// The control channel of a running capture: standard input read as UTF-8
// text lines. "stop" (any letter case, surrounding white space ignored) asks
// for a stop; every other line is ignored.
//
// Threading: a ControlReader belongs to the one thread that calls next();
// reads block.
#pragma once

#include <string>

namespace tirncap {

struct ControlEvent {
  enum class Kind { Stop, Other, EndOfInput, ReadError };
  Kind kind;
  std::string error; // ReadError only
};

// True when `line` (without its line end) is the stop command.
bool isStopCommand(std::string_view line);

class ControlReader {
public:
  explicit ControlReader(int fd) : mFd(fd) {}

  // The next line's meaning, end of input, or a read error (including a line
  // that is not valid UTF-8). After a read error the reader goes on.
  ControlEvent next();

private:
  int mFd;
  std::string mBuffer; // bytes read but not yet split into lines
  bool mEnded = false;
  int mErrorsInRow = 0; // slows down a descriptor that keeps failing
};

} // namespace tirncap
