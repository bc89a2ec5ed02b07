// Prints how the Linux helper delivers audio to its parent: the rate of PCM
// bytes against the nominal rate, the gaps between arrivals on the pipe and
// the helper's CPU use, over a few seconds of capture from a private
// PulseAudio server. Figures only; nothing is judged here.
#include <tirn/error.hpp>
#include <tirn/testing/child_process.hpp>
#include <tirn/testing/pulse_server.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include <unistd.h>

using tirn::testing::ChildProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kCaptureTime = 5s;
constexpr auto kSettleTime = 3s;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;

// User plus system CPU time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14)
      utime = std::stol(field);
    if (i == 15)
      stime = std::stol(field);
  }
  return utime + stime;
}

} // namespace

int main() {
  std::unique_ptr<tirn::testing::PulseServer> server;
  try {
    server = std::make_unique<tirn::testing::PulseServer>();
  } catch (const tirn::Error &e) {
    std::fprintf(stderr, "no PulseAudio server: %s\n", e.chain().c_str());
    return 1;
  }
  std::map<std::string, std::string> env = server->clientEnv();
  env["DISPLAY"] = "";

  ChildProcess helper({TIRN_AUDIO_HELPER_EXE, "--exclude-pid", "1", "--sample-rate",
                       std::to_string(kRate), "--channels", std::to_string(kChannels)},
                      env);
  if (!helper.pump(20s, [&] { return helper.hasErrLine("[tirn-audio] Capture started"); })) {
    std::fprintf(stderr, "the helper did not start: %s\n", helper.err().c_str());
    return 1;
  }

  // The first audio after "Capture started", then a settling time: a null
  // sink that nobody listened to may still be in a long render block.
  const auto started = Clock::now();
  helper.pump(10s, [&] { return !helper.out().empty(); });
  const double firstMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  helper.pump(kSettleTime, [] { return false; });

  // Arrivals: the time of every read that brought new bytes.
  std::vector<double> gapsMs;
  const long ticksBefore = cpuTicks(helper.pid());
  const auto start = Clock::now();
  auto last = start;
  const size_t settled = helper.out().size();
  size_t before = settled;
  while (Clock::now() - start < kCaptureTime) {
    helper.pump(5ms, [&] { return helper.out().size() > before; });
    if (helper.out().size() > before) {
      const auto now = Clock::now();
      gapsMs.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      before = helper.out().size();
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long ticks = cpuTicks(helper.pid()) - ticksBefore;
  const size_t bytes = helper.out().size() - settled;
  helper.closeInput();
  const tirn::testing::ExitStatus status = helper.wait(20s);
  const int code = status == tirn::testing::ExitStatus::exited(0) ? 0 : 1;

  std::sort(gapsMs.begin(), gapsMs.end());
  auto pick = [&](double q) {
    return gapsMs.empty() ? 0.0 : gapsMs[std::min(gapsMs.size() - 1, size_t(q * gapsMs.size()))];
  };
  const double nominal = double(kRate) * kChannels * 4;
  std::printf("capture            %.2f s at %u Hz, %u channels\n", seconds, kRate, kChannels);
  std::printf("first audio        %.0f ms after \"Capture started\"\n", firstMs);
  std::printf("bytes              %zu (%.1f%% of the nominal rate)\n", bytes,
              100.0 * double(bytes) / (nominal * seconds));
  std::printf("arrivals           %zu\n", gapsMs.size());
  std::printf("gap between reads  median %.1f ms, p95 %.1f ms, max %.1f ms\n", pick(0.5),
              pick(0.95), gapsMs.empty() ? 0.0 : gapsMs.back());
  std::printf("helper CPU         %.2f%% of one core\n",
              100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / seconds);
  std::cout << "exit               " << status << "\n";
  return code;
}
