/*
 * Builds each record as one JSON line and passes finished lines through RecordWriter, which checks
 * its finished flag and writes under the same lock, so no line can slip in after the last record;
 * writeLocked loops until every byte has reached the descriptor.
 */
#include "records.hpp"

#include <cerrno>

#include <unistd.h>

namespace tirncap {

std::string eventLine(std::string_view name, nlohmann::json members) {
  // A value that is not an object (null, array, number) is replaced by an empty object, so the
  // record still carries its event member.
  if (!members.is_object()) {
    members = nlohmann::json::object();
  }
  members["event"] = std::string(name);
  auto text = members.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  return text;
}

std::string jsonLine(const nlohmann::ordered_json &value) {
  auto text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text += '\n';
  return text;
}

bool RecordWriter::event(std::string_view name, nlohmann::json members) {
  return line(eventLine(name, std::move(members)));
}

bool RecordWriter::line(std::string_view text) {
  std::lock_guard lock(mMutex);
  return !mFinished && writeLocked(text);
}

bool RecordWriter::finish(std::string_view name, nlohmann::json members) {
  // Formatted before taking the lock, so the JSON work does not hold back other writers.
  const std::string text = eventLine(name, std::move(members));
  std::lock_guard lock(mMutex);
  if (mFinished) {
    return false;
  }
  mFinished = true;
  return writeLocked(text);
}

bool RecordWriter::writeLocked(std::string_view text) {
  // One write() per line; a pipe only splits it when it is larger than the
  // pipe's buffer, and then the loop sends the rest before anyone else.
  while (!text.empty()) {
    const ssize_t n = ::write(mFd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

RecordWriter &stdoutRecords() {
  static RecordWriter writer(1);
  return writer;
}

} // namespace tirncap
