/*
 * Holds an error message with an ordered list of causes; context wraps an exception under a new
 * message, flattening nested errors into that list, and report renders the whole stack as text.
 */
#include "tirn/error.hpp"

#include <utility>

namespace tirn {

Error::Error(std::string message, std::vector<std::string> causes)
    : mMessage(std::move(message)), mCauses(std::move(causes)), mChain(mMessage) {
  // For message "open" with causes "read" and "eof", the chain becomes "open: read: eof".
  for (const auto &cause : mCauses) {
    mChain += ": ";
    mChain += cause;
  }
}

Error Error::context(std::string message, const std::exception &inner) {
  std::vector<std::string> causes;
  if (const auto *err = dynamic_cast<const Error *>(&inner)) {
    causes.reserve(err->causes().size() + 1);
    causes.push_back(err->message());
    causes.insert(causes.end(), err->causes().begin(), err->causes().end());
  } else {
    causes.emplace_back(inner.what());
  }
  return Error(std::move(message), std::move(causes));
}

std::string Error::report() const {
  std::string out = "Error: " + mMessage + "\n";
  if (mCauses.empty()) {
    return out;
  }
  out += "\nCaused by:\n";
  // A single cause is printed without a number; two or more are numbered from 0.
  const bool numbered = mCauses.size() >= 2;
  for (std::size_t i = 0; i < mCauses.size(); ++i) {
    out += "    ";
    if (numbered) {
      out += std::to_string(i) + ": ";
    }
    out += mCauses[i];
    out += "\n";
  }
  return out;
}

} // namespace tirn
