// probe and sources: the daemon's two short answers, read as tirnApp reads
// them (the last line of standard output, exit code 0).
#include "check.hpp"
#include "test_window.hpp"

#include <tirn/testing/child_process.hpp>
#include <tirn/utf8_path.hpp>

#include <nlohmann/json.hpp>

namespace tirn::check {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using tirn::testing::ChildOptions;
using tirn::testing::ExitStatus;

// The first run of the daemon on a machine scans every GStreamer plugin.
constexpr auto kDaemonLimit = 90s;
// The sources check expects this window to be listed by exactly this title, with "Window: " in
// front.
constexpr wchar_t kWindowTitle[] = L"tirn-check test window";

// Outcome of one daemon call: the raw run, the parsed last line and a reason. When problem is
// non-empty, json must not be used.
struct DaemonAnswer {
  tirn::testing::RunResult run;
  Json json;           // the last line of standard output, parsed
  std::string problem; // empty when the daemon answered
};

// Runs tirncap-daemon with one subcommand and a null standard input, bounded by context.budget(90
// s). Only the last line of standard output is parsed. A timeout or empty output becomes a
// problem, while the exit code is left for the caller to judge.
DaemonAnswer askDaemon(const Context &context, const char *subcommand) {
  ChildOptions options;
  options.argv = {tirn::utf8Of(context.program("tirncap-daemon.exe")), subcommand};
  options.input = ChildOptions::Input::Null;
  DaemonAnswer answer{tirn::testing::run(options, context.budget(kDaemonLimit)), {}, {}};
  const auto &run = answer.run;
  const auto lines = tirn::testing::splitLines(run.out);
  if (run.status.kind == ExitStatus::Kind::TimedOut)
    answer.problem = std::string("tirncap-daemon ") + subcommand + " did not answer in time";
  else if (lines.empty())
    answer.problem = std::string("tirncap-daemon ") + subcommand + " wrote nothing (exit " +
                     std::to_string(run.status.value) + ")";
  else
    answer.json = Json::parse(lines.back(), nullptr, false);
  // This is reached only when lines is non-empty, because both other branches already set a
  // problem, so lines.back() is valid.
  if (answer.problem.empty() && answer.json.is_discarded())
    answer.problem = "its answer is not JSON: " + lines.back();
  return answer;
}

std::string lastErrLine(const std::string &err) {
  const auto lines = tirn::testing::splitLines(err);
  return lines.empty() ? std::string() : lines.back();
}

} // namespace

// A pass needs, in this order: an answer, event "probe", no "error" field and exit code 0. The
// adapters and the encoder are then added as details.
void runProbe(const Context &context, CheckResult &result) {
  const DaemonAnswer answer = askDaemon(context, "probe");
  // The result starts as Fail, so each early return below leaves a failure with its reason.
  result.status = Status::Fail;
  if (!answer.problem.empty()) {
    result.reason = answer.problem;
    result.detail("stderr", lastErrLine(answer.run.err));
    return;
  }
  const Json &record = answer.json;
  if (record.value("event", "") != "probe") {
    result.reason = "the answer is not a probe record: " + record.dump();
    return;
  }
  if (record.contains("error")) {
    result.reason = "GStreamer could not be initialised: " + record.value("error", "");
    return;
  }
  // The exit code is judged after the record, so a failing exit still reports the record's text.
  if (answer.run.status != ExitStatus::exited(0)) {
    result.reason =
        "exit code " + std::to_string(answer.run.status.value) + " after " + record.dump();
    return;
  }
  std::string adapters;
  // Adapter names are joined with "; ", so two entries A and B become "A; B".
  for (const auto &a : record.value("adapters", Json::array()))
    adapters += (adapters.empty() ? "" : "; ") + a.get<std::string>();
  result.detail("adapters", adapters.empty() ? "none (only a software adapter)" : adapters);
  // An encoder counts only when "available" is true and "encoder" is a string. Having no usable
  // encoder still passes.
  const bool encoder = record.value("available", false) && record["encoder"].is_string();
  result.detail("hardware H.264 encoder", encoder ? record["encoder"].get<std::string>() : "none");
  result.status = Status::Pass;
  result.reason = encoder ? "the daemon answered; first usable hardware encoder: " +
                                record["encoder"].get<std::string>()
                          : "the daemon answered; no usable hardware H.264 encoder here, so "
                            "tirnApp falls back to its own capture";
}

void runSources(const Context &context, CheckResult &result) {
  // The window is created before the daemon runs so that it exists while sources are listed. It
  // lives until this function returns.
  TestWindow window({kWindowTitle, {120, 120, 760, 600}, RGB(40, 90, 200), true});
  const DaemonAnswer answer = askDaemon(context, "sources");
  result.status = Status::Fail;
  if (!answer.problem.empty()) {
    result.reason = answer.problem;
    return;
  }
  if (!answer.json.is_array()) {
    result.reason = "the answer is not a list: " + answer.json.dump();
    return;
  }
  // The window handle, taken as an integer, is compared with each window entry's "id".
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window.hwnd()));
  int monitors = 0, windows = 0;
  const Json *mine = nullptr;
  for (const auto &source : answer.json) {
    const std::string type = source.value("source_type", "");
    monitors += type == "monitor";
    windows += type == "window";
    // Monitors and windows are counted over the whole list even after the test window is found,
    // since both counts are reported.
    if (type == "window" && source.value("id", std::uint64_t{0}) == id)
      mine = &source;
  }
  result.detail("monitors", std::to_string(monitors)).detail("windows", std::to_string(windows));
  // With no monitor, the last standard-error line is appended when there is one.
  if (monitors == 0) {
    result.reason = "no monitor in the list" +
                    (answer.run.err.empty() ? "" : ": " + lastErrLine(answer.run.err));
    return;
  }
  if (!mine) {
    result.reason = "the kit's test window (" + std::to_string(id) + ") is not in the list";
    return;
  }
  // The name must match exactly: "Window: " followed by kWindowTitle.
  const std::string expected = "Window: tirn-check test window";
  if (mine->value("name", "") != expected) {
    result.reason = "the test window is listed as \"" + mine->value("name", "") + "\", not \"" +
                    expected + "\"";
    return;
  }
  result.detail("test window", mine->dump());
  result.status = Status::Pass;
  result.reason = std::to_string(monitors) + " monitor(s) and the kit's test window among " +
                  std::to_string(windows) + " window(s)";
}

} // namespace tirn::check
