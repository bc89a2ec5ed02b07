// Repeat cadence and cost of the frame-repeat element over an idle source:
// one frame, then silence for a while (10 s by default, or the number of
// seconds given as the first argument). Prints the intervals between repeats
// (mean, standard deviation, min, max) and the CPU time of the element's
// timer thread and of the whole process. Asserts nothing.
#include "framerepeat_rig.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>

using namespace std::chrono;

namespace {

// On-CPU nanoseconds of the timer thread, from the scheduler's accounting.
long long timerThreadCpuNs() {
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "tirncap-framere") {
      std::ifstream schedstat(task.path() / "schedstat");
      long long ns = -1;
      schedstat >> ns;
      return ns;
    }
  }
  return -1;
}

double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

} // namespace

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  tirncap::testing::FrameRepeatRig rig;
  if (rig.setState(GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::fprintf(stderr, "cannot start the pipeline\n");
    return 1;
  }
  rig.startStream();
  GstBuffer *frame = tirncap::testing::FrameRepeatRig::makeFrame(rig.runningTime());
  rig.push(frame);
  gst_buffer_unref(frame);

  const long long cpuStart = timerThreadCpuNs();
  const double processStart = processCpuMs();
  std::this_thread::sleep_for(seconds * 1s);
  const long long cpuEnd = timerThreadCpuNs();
  const double processEnd = processCpuMs();
  const auto pushed = rig.pushed();
  rig.setState(GST_STATE_NULL);

  std::vector<double> intervals; // ms between consecutive repeats
  for (std::size_t i = 2; i < pushed.size(); ++i) {
    intervals.push_back(duration<double, std::milli>(pushed[i].when - pushed[i - 1].when).count());
  }
  if (intervals.empty()) {
    std::printf("no repeats in %d s\n", seconds);
    return 1;
  }
  double sum = 0, min = intervals[0], max = intervals[0];
  for (double v : intervals) {
    sum += v;
    min = std::min(min, v);
    max = std::max(max, v);
  }
  const double mean = sum / intervals.size();
  double var = 0;
  for (double v : intervals) {
    var += (v - mean) * (v - mean);
  }
  const double stddev = std::sqrt(var / intervals.size());
  std::printf("idle source for %d s: %zu repeats\n", seconds, pushed.size() - 1);
  std::printf("repeat interval: mean %.3f ms, stddev %.3f ms, min %.3f ms, max %.3f ms "
              "(goal 100 +/- 5 ms)\n",
              mean, stddev, min, max);
  std::printf("timer thread CPU: %.3f ms (%.4f%% of one core)\n", (cpuEnd - cpuStart) / 1e6,
              (cpuEnd - cpuStart) / 1e7 / seconds);
  std::printf("process CPU (whole pipeline): %.3f ms\n", processEnd - processStart);
  return 0;
}
