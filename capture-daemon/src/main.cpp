// tirncap-daemon: the TirnSpace screen capture daemon.
//
// Standard output carries only JSON records, standard error only log lines,
// standard input only the control lines of a running capture.
#include <iostream>
#include <type_traits>
#include <variant>

#include "cli.hpp"
#include "commands.hpp"
#include "log.hpp"
#include "process_exit.hpp"
#include "run.hpp"

int main(int argc, char **argv) {
  tirncap::log::init();
  const auto command = tirncap::cli::parse(argc, argv, std::cout, std::cerr);
  std::cout.flush();
  return std::visit(
      [](const auto &cmd) -> int {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, tirncap::cli::Capture>) {
          tirncap::runCapture(cmd.config);
        } else if constexpr (std::is_same_v<T, tirncap::cli::Sources>) {
          return tirncap::runSources(tirncap::stdoutRecords());
        } else if constexpr (std::is_same_v<T, tirncap::cli::Probe>) {
          // GStreamer is up by now and may have started threads of its own:
          // the probe ends the way a capture does.
          tirncap::endProcess(tirncap::runProbe(tirncap::stdoutRecords()));
        } else {
          return cmd.code;
        }
      },
      command);
}
