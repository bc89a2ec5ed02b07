// libFuzzer target for the frame reader. The input is fed in pieces whose
// sizes come from the input itself, as reads from the pipe would arrive.
// Checked on the way: the reader never buffers more than one frame limit plus
// one read, every frame is an object, and every frame survives the writer's
// encoding and a second reading unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tirn/hudipc/frame.hpp"

using namespace tirn::hudipc;

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

void roundTrip(const Json &frame) {
  Json copy = frame;
  std::uint64_t counter = 0;
  std::string bytes;
  if (encodeFrame(copy, counter, bytes))
    return; // an oversized re-encoding (escapes grow the text) is a valid rejection
  FrameReader again;
  again.push(bytes);
  auto result = again.next();
  check(std::holds_alternative<Json>(result));
  check(std::get<Json>(result) == copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  // The first byte picks the piece size: 1 byte up to a full read.
  const std::size_t piece = 1 + (static_cast<std::size_t>(data[0]) * 131) % kReadChunkBytes;
  std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  FrameReader reader;
  while (!input.empty()) {
    const std::string_view chunk = input.substr(0, piece);
    input.remove_prefix(chunk.size());
    reader.push(chunk);
    for (;;) {
      auto result = reader.next();
      if (std::holds_alternative<FrameReader::NeedMore>(result))
        break;
      if (std::holds_alternative<FrameProblem>(result))
        return 0; // the connection would end here
      const Json &frame = std::get<Json>(result);
      check(frame.is_object());
      roundTrip(frame);
    }
    check(reader.buffered() <= kMaxFrameBytes + kReadChunkBytes);
  }
  return 0;
}
