// Errors that carry a message and a chain of causes.
//
// Each layer that catches an error and adds its own meaning wraps it with
// `Error::context(...)`: the new message comes first, the wrapped message and
// its causes follow in order. Thread-safe as a value type (no shared state).
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace tirn {

class Error : public std::exception {
public:
  explicit Error(std::string message, std::vector<std::string> causes = {});

  // Wraps `inner` (its message and, when it is an Error, its causes) under a
  // new outermost message.
  static Error context(std::string message, const std::exception &inner);

  const std::string &message() const noexcept { return mMessage; }
  const std::vector<std::string> &causes() const noexcept { return mCauses; }

  // The message followed by every cause, joined by ": " (the log-line form).
  const std::string &chain() const noexcept { return mChain; }

  // Same as chain(), so a plain catch of std::exception loses nothing.
  const char *what() const noexcept override { return mChain.c_str(); }

  // The final report of a failed run: "Error: {message}", then, when there are
  // causes, an empty line, "Caused by:" and one cause per line indented by four
  // spaces (numbered "0: ", "1: " … when there are two or more). Ends with a
  // line feed.
  std::string report() const;

private:
  std::string mMessage;
  std::vector<std::string> mCauses;
  std::string mChain;
};

} // namespace tirn
