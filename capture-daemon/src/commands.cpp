/*
 * Runs the sources and probe subcommands. Each writes one JSON record through the RecordWriter and
 * returns the exit code. sources logs listing failures and still writes a listing. probe starts
 * GStreamer, lists adapters, asks selectEncoder for an encoder at a fixed rate and reports the
 * result.
 */
#include "commands.hpp"

#include <gst/gst.h>

#include "capture/adapters.hpp"
#include "capture/sources.hpp"
#include "cli.hpp"
#include "log.hpp"
#include "pipeline/encoder.hpp"
#include "tirn/error.hpp"

namespace tirncap {
namespace {

// probe asks with a fixed, typical rate: it only tests that an encoder opens.
constexpr std::uint32_t kProbeKbps = 5000;

} // namespace

int runSources(RecordWriter &out) {
  std::vector<capture::SourceEntry> entries;
  try {
    entries = capture::listSources();
  } catch (const tirn::Error &e) {
    TIRN_LOG_WARN(log::kMain, "[main] listSources failed: {}", e.message());
  } catch (const std::exception &e) {
    TIRN_LOG_WARN(log::kMain, "[main] listSources failed: {}", e.what());
  }
  // After a caught failure, entries is still empty, so an empty listing is written.
  out.line(jsonLine(capture::toListing(entries)));
  return cli::kExitOk;
}

int runProbe(RecordWriter &out) {
  GError *error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    const std::string message = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    // Even when GStreamer cannot start, a probe record is written, with available false and the
    // error text.
    out.event("probe", {{"available", false}, {"codec", "h264"}, {"error", message}});
    return cli::kExitUsage;
  }

  const auto adapters = capture::listAdapters();
  auto choice = pipeline::selectEncoder(kProbeKbps);

  nlohmann::json record = {{"adapters", adapters},
                           {"available", choice.has_value()},
                           {"codec", "h264"},
                           {"hardware", choice.has_value()}};
  // Reports the first listed adapter, or null when none is found.
  record["adapter"] = adapters.empty() ? nlohmann::json(nullptr) : nlohmann::json(adapters[0]);
  record["encoder"] = choice ? nlohmann::json(choice->name) : nlohmann::json(nullptr);
  choice.reset(); // the element is released before the process ends
  out.event("probe", std::move(record));
  return cli::kExitOk;
}

} // namespace tirncap
