/*
 * Drains every waiting packet from a capture engine into a byte queue, stopping once the engine
 * reports zero frames or any step fails.
 */
#include <tirn/loopback/engine.hpp>

namespace tirn::audio {

Drained drainPackets(CaptureEngine &engine, std::size_t frameBytes,
                     std::vector<std::uint8_t> &queue) {
  for (;;) {
    uint32_t frames = 0;
    if (Step step = engine.nextPacketSize(frames); !step)
      return {DrainEnd::SizeFailed, step.error()};
    if (frames == 0)
      return {};
    Packet packet;
    if (Step step = engine.getBuffer(packet); !step)
      return {DrainEnd::ReadFailed, step.error()};
    // Silent or data-less packets are queued as zeros so the stream keeps its timing, and each
    // packet is released only after it has been copied.
    const size_t bytes = size_t{packet.frames} * frameBytes;
    if (packet.silent || !packet.data)
      queue.insert(queue.end(), bytes, uint8_t{0});
    else
      queue.insert(queue.end(), packet.data, packet.data + bytes);
    if (Step step = engine.releaseBuffer(packet.frames); !step)
      return {DrainEnd::ReadFailed, step.error()};
  }
}

} // namespace tirn::audio
