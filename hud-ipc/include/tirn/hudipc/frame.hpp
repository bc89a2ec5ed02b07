// Frames on the HUD pipe: one compact JSON object per line, at most 1 MiB.
//
// FrameReader cuts a connection's byte stream into frames; encodeFrame
// turns an outgoing message into the bytes of one line, stamping the
// client's `seq` counter. Both are plain values without threads or I/O:
// a reader belongs to one connection and is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace tirn::hudipc {

// Frames keep their members in the order they were written, so unknown
// members pass through untouched and host frames go out in the order built.
using Json = nlohmann::ordered_json;

// Largest frame body, without its line feed.
inline constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
// Bytes requested from the pipe per read.
inline constexpr std::size_t kReadChunkBytes = 16 * 1024;
// Initial capacity of the writer's buffer; most frames (pings, acks) fit.
inline constexpr std::size_t kWriterInitialCapacity = 128;
// Deepest nesting of arrays and objects a frame may have. Deeper input is
// "BadJson": every later step (copying, forwarding, serialising) recurses
// over the value, and a hostile line could otherwise exhaust the stack.
inline constexpr std::size_t kMaxNestingDepth = 128;

enum class FrameProblem { TooLong, BadJson };

// "TooLong" or "BadJson": the names used in log and warning texts.
std::string_view problemName(FrameProblem problem) noexcept;

// One connection's receive buffer. push() appends bytes just read; next()
// answers a frame, NeedMore, or a problem. After a problem the connection
// must be ended: nothing behind the bad line is meaningful.
class FrameReader {
public:
  struct NeedMore {};
  using Result = std::variant<Json, NeedMore, FrameProblem>;

  void push(std::string_view bytes);
  Result next();

  // Bytes buffered and not yet taken as lines.
  std::size_t buffered() const noexcept { return mBuffer.size() - mStart; }

private:
  void compact();

  std::string mBuffer;
  std::size_t mStart = 0;   // first byte not yet taken
  std::size_t mScanned = 0; // bytes after mStart already known to hold no line feed
};

// Parses one line (without its line feed) as a frame: a single JSON object
// with nothing but JSON white space around it. Exposed for tests and tools.
std::variant<Json, FrameProblem> parseFrameLine(std::string_view line);

// Encodes `message` as one line into `out` (cleared first, capacity starting
// at kWriterInitialCapacity). A non-object is rejected with BadJson before
// the counter moves. Otherwise the counter is incremented and its new value
// replaces any `seq` member; a result longer than kMaxFrameBytes is rejected
// with TooLong and the counter stays incremented (the sequence shows a gap).
// Strings that are not valid UTF-8 are written with U+FFFD in their place.
std::optional<FrameProblem> encodeFrame(Json &message, std::uint64_t &counter, std::string &out);

// The compact JSON text of a value (no line breaks), as the writer forms it.
std::string compactText(const Json &value);

} // namespace tirn::hudipc
