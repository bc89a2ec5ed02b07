// A process that ends the way the daemon does after its last record: the
// marker DLL loaded, another thread still busy, a record line written, then
// the end.
//
// usage: tirncap_exit_probe {end|crt-exit} CODE
//   end       endProcess(CODE), the daemon's own way
//   crt-exit  std::_Exit(CODE), the C runtime's (ExitProcess)
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <io.h>

#include "process_exit.hpp"

extern "C" int tirn_detach_marker_loaded(void);

int main(int argc, char **argv) {
  if (argc != 3 || tirn_detach_marker_loaded() != 1) {
    return 64;
  }
  const std::string_view mode = argv[1];
  const int code = std::atoi(argv[2]);
  // A thread in the middle of its work when the process ends, as GStreamer's
  // and the warm-up's are; the process ends before it could be joined.
  std::atomic<bool> started{false};
  std::thread busy([&started] {
    started = true;
    volatile unsigned long long n = 0;
    for (;;) {
      n = n + 1;
    }
  });
  while (!started) {
    std::this_thread::yield();
  }
  static constexpr std::string_view kRecord = "{\"event\":\"stopped\",\"reason\":\"stdin\"}\n";
  _write(1, kRecord.data(), static_cast<unsigned>(kRecord.size()));
  if (mode == "end") {
    tirncap::endProcess(code);
  }
  std::_Exit(code);
}
