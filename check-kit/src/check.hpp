// What every check gets: where the bundle's programs are, where the report
// goes, and the time it may take. A check drives the real programs the way
// tirnApp starts them and decides pass, fail or unavailable from what it
// finds; it never throws (a failure to run becomes a fail with the reason).
#pragma once

#include "report.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tirn::check {

struct Context {
  std::filesystem::path bin;                      // the bundle's bin folder
  std::filesystem::path outDir;                   // where report.* and the check logs go
  std::filesystem::path kitExe;                   // tirn-check.exe itself (its child roles)
  std::chrono::steady_clock::time_point deadline; // the whole run's end
  bool elevatedBoost = false;                     // run the boost that asks for elevation

  std::filesystem::path program(const char *name) const { return bin / name; }
  // What is left of the run, at most `cap`.
  std::chrono::milliseconds budget(std::chrono::milliseconds cap) const;
};

struct Check {
  const char *id;
  const char *title;
  std::function<void(const Context &, CheckResult &)> run;
};

// A fresh random token (hex) for a bearer token the kit hands to a program
// and its peer.
std::string randomToken();

// The checks in the order they run.
std::vector<Check> allChecks();

// Each check file's entry.
void runProbe(const Context &, CheckResult &);
void runSources(const Context &, CheckResult &);
void runWindowCapture(const Context &, CheckResult &);
void runMonitorCapture(const Context &, CheckResult &);
void runCaptureAudio(const Context &, CheckResult &);
void runViewerBoost(const Context &, CheckResult &);
void runViewerBoostElevated(const Context &, CheckResult &);
void runAudioHelper(const Context &, CheckResult &);
void runHud(const Context &, CheckResult &);

} // namespace tirn::check
