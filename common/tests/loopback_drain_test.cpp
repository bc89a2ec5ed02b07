// Draining an engine's waiting packets: every packet in order, silent ones
// as zeros of their length, and how a failing step ends the drain.
#include <tirn/loopback/engine.hpp>

#include <gtest/gtest.h>

#include <deque>

namespace tirn::audio {
namespace {

// A packet to hand out: its raw bytes, and whether the engine marks it silent.
struct Queued {
  std::vector<uint8_t> bytes; // frameBytes per frame
  bool silent = false;
};

// Hands out queued packets; a step named in `failing` fails.
class QueueEngine final : public CaptureEngine {
public:
  // The front entry is the packet being served, and it is popped only when a release succeeds.
  std::deque<Queued> packets;
  // When it names a step, that step fails with a fixed message; any other value, including the
  // default, fails none.
  std::string failing; // "size", "get" or "release"
  // Counts successful releases only, so it stays at 0 whenever a step fails before the first
  // release.
  int released = 0;

  // The setup steps all succeed, and the wait always reports a signal, so only the packet steps
  // carry behaviour.
  Step initializeThread() override { return Step::ok(); }
  Step activate(const LoopbackActivation &) override { return Step::ok(); }
  Step initialize(const WaveFormat &) override { return Step::ok(); }
  Step createEvent() override { return Step::ok(); }
  Step openCaptureClient() override { return Step::ok(); }
  Step start() override { return Step::ok(); }
  Wake waitForPackets(std::chrono::milliseconds) override { return Wake::Signalled; }
  // The frame count is bytes / 2, which matches the frameBytes of 2 that both tests pass. An empty
  // queue reports 0 frames.
  Step nextPacketSize(uint32_t &frames) override {
    if (failing == "size")
      return Step::failed("size refused");
    frames = packets.empty() ? 0 : static_cast<uint32_t>(packets.front().bytes.size() / 2);
    return Step::ok();
  }
  Step getBuffer(Packet &packet) override {
    if (failing == "get")
      return Step::failed("get refused");
    // The pointer refers to the front deque entry, which stays alive until releaseBuffer pops it.
    packet.data = packets.front().bytes.data();
    packet.frames = static_cast<uint32_t>(packets.front().bytes.size() / 2);
    packet.silent = packets.front().silent;
    return Step::ok();
  }
  Step releaseBuffer(uint32_t frames) override {
    if (failing == "release")
      return Step::failed("release refused");
    // The release must give back the same frame count that getBuffer handed out.
    EXPECT_EQ(frames, packets.front().bytes.size() / 2);
    packets.pop_front();
    ++released;
    return Step::ok();
  }
  void stop() override {}
};

TEST(LoopbackDrain, TakesEveryPacketInOrderWithSilenceAsZeros) {
  QueueEngine engine;
  // Traced with frameBytes 2: 4 bytes are 2 frames, copied; the 6 silent bytes are 3 frames,
  // written as six zeros; 2 bytes are 1 frame, copied. All are appended after the 7, 7 already in
  // the queue.
  engine.packets = {{{1, 2, 3, 4}}, {{9, 9, 9, 9, 9, 9}, true}, {{5, 6}}};
  std::vector<uint8_t> queue = {7, 7};
  const Drained drained = drainPackets(engine, 2, queue);
  EXPECT_EQ(drained.end, DrainEnd::Empty);
  EXPECT_EQ(queue, (std::vector<uint8_t>{7, 7, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 5, 6}));
  EXPECT_EQ(engine.released, 3);
}

TEST(LoopbackDrain, FailingStepsEndTheDrain) {
  struct Case {
    const char *failing;
    DrainEnd end;
    const char *error;
  };
  // A failing release is expected as ReadFailed, the same end as a failing get. Size is the only
  // step with its own end value.
  const Case cases[] = {{"size", DrainEnd::SizeFailed, "size refused"},
                        {"get", DrainEnd::ReadFailed, "get refused"},
                        {"release", DrainEnd::ReadFailed, "release refused"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failing);
    QueueEngine engine;
    engine.packets = {{{1, 2}}};
    engine.failing = c.failing;
    std::vector<uint8_t> queue;
    const Drained drained = drainPackets(engine, 2, queue);
    EXPECT_EQ(drained.end, c.end);
    EXPECT_EQ(drained.error, c.error);
    // No case gets as far as a successful release, so nothing is counted.
    EXPECT_EQ(engine.released, 0);
  }
}

} // namespace
} // namespace tirn::audio
