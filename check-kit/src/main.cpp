// tirn-check: tells in at most three minutes whether the tirn companion
// suite works on this machine. It drives the bundle's programs the way
// tirnApp starts them, prints a table, and writes report.json and a
// self-contained report.html. Exit code 0 when no check failed, 1 when one
// did, 2 for a usage error or a missing bundle.
//
//   tirn-check [--bundle DIR] [--out DIR] [--elevated-boost]
//
// The bundle is found beside the kit's folder (the two zips unpacked side
// by side) unless --bundle names it (the folder holding bin\).
#include "check.hpp"
#include "children.hpp"
#include "report.hpp"

#include <tirn/error.hpp>
#include <tirn/win/text.hpp>

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tirn::check {
namespace {

// The whole run's bound, below the three minutes a person is promised.
constexpr auto kRunLimit = 170s;

// Builds the report's machine line: "Windows" plus major.minor.build from RtlGetVersion, found at
// run time in ntdll. A status other than 0 leaves only "Windows". When ntdll also exports
// wine_get_version, its text is appended in parentheses.
std::string machineText() {
  std::string text = "Windows";
  using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOW *);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (auto get = reinterpret_cast<RtlGetVersionFn>(
          reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))) {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (get(&v) == 0)
      text += " " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) +
              "." + std::to_string(v.dwBuildNumber);
  }
  using WineVersionFn = const char *(*)();
  if (auto wine = reinterpret_cast<WineVersionFn>(
          reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_get_version"))))
    text += std::string(" (Wine ") + wine() + ")";
  return text;
}

// The current time in UTC, in the 20-character form YYYY-MM-DDTHH:MM:SSZ, which fits the 32-byte
// buffer.
std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_s(&tm, &now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Tries three places in order: a tirn-suite-<version>-windows-x64 folder beside the kit's folder,
// the kit's folder itself, then its parent. The first that holds bin\tirncap-daemon.exe wins, and
// an empty path means none did.
fs::path findBundle(const fs::path &kitDir, const std::string &version) {
  const fs::path candidates[] = {
      kitDir.parent_path() / ("tirn-suite-" + version + "-windows-x64"),
      kitDir,
      kitDir.parent_path(),
  };
  for (const auto &c : candidates)
    if (fs::is_regular_file(c / "bin" / "tirncap-daemon.exe"))
      return c;
  return {};
}

// Writes the bytes unchanged, in binary with no newline translation. It returns false when opening
// or writing failed, which runKit turns into exit code 2.
bool writeFile(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// Prints the message and the usage line to standard error. The 2 it returns is the usage-error
// exit code.
int usage(const char *message) {
  std::fprintf(stderr,
               "tirn-check: %s\nusage: tirn-check [--bundle DIR] [--out DIR] "
               "[--elevated-boost]\n",
               message);
  return 2;
}

// Parses the arguments, locates the bundle, then runs every check from allChecks() in order
// against one shared Context. Afterwards it prints the table and writes both report files. Checks
// run one after another because they all share the deadline set here.
int runKit(int argc, wchar_t **argv) {
  const auto started = std::chrono::steady_clock::now();
  Context context;
  // Every check draws on this single 170 s budget, measured from the start of the run.
  context.deadline = started + kRunLimit;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  context.kitExe = self;
  fs::path bundle;
  // Reports go to the executable's folder unless --out names another.
  context.outDir = context.kitExe.parent_path();
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    // A value flag given last, such as a bare trailing --bundle, falls through to the final else
    // and is reported as an unknown argument.
    if (arg == L"--bundle" && i + 1 < argc)
      bundle = argv[++i];
    else if (arg == L"--out" && i + 1 < argc)
      context.outDir = argv[++i];
    else if (arg == L"--elevated-boost")
      context.elevatedBoost = true;
    else
      return usage("unknown argument");
  }
  if (bundle.empty())
    bundle = findBundle(context.kitExe.parent_path(), TIRN_VERSION);
  // Checked again because a path from --bundle is taken as given, not searched.
  if (bundle.empty() || !fs::is_regular_file(bundle / "bin" / "tirncap-daemon.exe"))
    return usage("the suite's bundle is not beside the kit: unpack "
                 "tirn-suite-" TIRN_VERSION "-windows-x64.zip next to this folder, or name it "
                 "with --bundle");
  context.bin = fs::absolute(bundle / "bin");
  std::error_code ignored;
  // A failure here is ignored; it shows up later, when writing the report fails.
  fs::create_directories(context.outDir, ignored);

  Report report;
  report.version = TIRN_VERSION;
  report.bundle = tirn::win::narrow(fs::absolute(bundle).wstring());
  report.machine = machineText();
  report.startedAt = utcNow();
  for (const auto &check : allChecks()) {
    CheckResult result;
    result.id = check.id;
    result.title = check.title;
    const auto t0 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "tirn-check: %s ...\n", check.id);
    // A check reached after the deadline is recorded as a failure instead of being run, so running
    // out of time gives exit code 1.
    if (t0 >= context.deadline) {
      result.status = Status::Fail;
      result.reason = "not run: the kit's three minutes were used up by the checks before it";
    } else {
      try {
        check.run(context, result);
      } catch (const tirn::Error &e) {
        result.status = Status::Fail;
        result.reason = "the check could not run: " + e.chain();
      } catch (const std::exception &e) {
        result.status = Status::Fail;
        result.reason = std::string("the check could not run: ") + e.what();
      }
    }
    // The duration is recorded for skipped and throwing checks too.
    result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    report.checks.push_back(std::move(result));
  }
  report.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  const std::string table = tableText(report);
  std::fwrite(table.data(), 1, table.size(), stdout);
  // report.html is written only when report.json was, because && stops at the first failure.
  const bool written = writeFile(context.outDir / "report.json", jsonText(report)) &&
                       writeFile(context.outDir / "report.html", htmlText(report));
  if (!written) {
    std::fprintf(stderr, "tirn-check: could not write the report into %s\n",
                 tirn::win::narrow(context.outDir.wstring()).c_str());
    return 2;
  }
  std::printf("report: %s\n",
              tirn::win::narrow((context.outDir / "report.html").wstring()).c_str());
  // Only Fail results give exit code 1; Unavailable ones do not.
  return report.anyFailed() ? 1 : 0;
}

} // namespace
} // namespace tirn::check

// "--child" as the first argument makes this process the kit's own helper child through runChild,
// which receives every argument. Anything else is a normal kit run.
int wmain(int argc, wchar_t **argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"--child")
    return tirn::check::runChild(argc, argv);
  return tirn::check::runKit(argc, argv);
}
