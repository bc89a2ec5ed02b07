// The helper's command line: which target, which mode, which rate and
// channel count, or the usage case.
#include "command_line.hpp"

#include "audio_helper.hpp"
#include "helper_platform.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tirn::audio {
namespace {

struct Row {
  std::vector<std::string> args;
  // Expected; `usage` set means nothing else is checked.
  bool usage = false;
  std::optional<int64_t> hwnd;
  uint32_t pid = 0;
  uint32_t rate = 48000;
  uint32_t channels = 2;
};

TEST(CommandLine, Table) {
  const Row rows[] = {
      {{}, true},
      {{"--exclude-pid"}, true},
      {{"--include-hwnd"}, true},
      {{"--sample-rate", "44100"}, true},
      {{"--exclude-pid", ""}, true},
      {{"--exclude-pid", "+"}, true},
      {{"--exclude-pid", "-"}, true},
      {{"--exclude-pid", "-5"}, true},
      {{"--exclude-pid", "12a"}, true},
      {{"--exclude-pid", "4294967296"}, true},
      {{"--exclude-pid", " 5"}, true},
      {{"--include-hwnd", "abc"}, true},
      {{"--include-hwnd", "+", "--exclude-pid", "-"}, true},
      {{"--exclude-pid", "1234"}, false, std::nullopt, 1234},
      {{"--exclude-pid", "+4294967295"}, false, std::nullopt, 4294967295u},
      {{"--exclude-pid", "0"}, false, std::nullopt, 0},
      // An unusable window value falls through to the excluded process.
      {{"--include-hwnd", "abc", "--exclude-pid", "1234"}, false, std::nullopt, 1234},
      {{"--include-hwnd", "", "--exclude-pid", "7"}, false, std::nullopt, 7},
      {{"--include-hwnd", "-", "--exclude-pid", "7"}, false, std::nullopt, 7},
      {{"--include-hwnd", "9223372036854775808", "--exclude-pid", "7"}, false, std::nullopt, 7},
      // The window wins over the excluded process.
      {{"--exclude-pid", "1234", "--include-hwnd", "0"}, false, 0},
      {{"--include-hwnd", "+66", "--exclude-pid", "junk"}, false, 66},
      {{"--include-hwnd", "-66"}, false, -66},
      {{"--include-hwnd", "9223372036854775807"}, false, INT64_MAX},
      {{"--include-hwnd", "-9223372036854775808"}, false, INT64_MIN},
      // First occurrence counts; values may look like options.
      {{"--exclude-pid", "5", "--exclude-pid", "6"}, false, std::nullopt, 5},
      {{"--exclude-pid", "x", "--exclude-pid", "6"}, true},
      {{"--exclude-pid", "--include-hwnd", "3"}, false, 3},
      // Rate and channels, with silent defaults.
      {{"--exclude-pid", "1234", "--sample-rate", "abc"}, false, std::nullopt, 1234, 48000, 2},
      {{"--sample-rate", "44100", "--channels", "1", "--exclude-pid", "9"},
       false,
       std::nullopt,
       9,
       44100,
       1},
      {{"--exclude-pid", "9", "--channels", "+6", "--channels", "8"},
       false,
       std::nullopt,
       9,
       48000,
       6},
      {{"--exclude-pid", "9", "--channels", "0", "--sample-rate", "0"},
       false,
       std::nullopt,
       9,
       0,
       0},
      {{"--exclude-pid", "9", "--channels", "-1", "--sample-rate", "99999999999"},
       false,
       std::nullopt,
       9,
       48000,
       2},
      {{"--exclude-pid", "9", "--channels"}, false, std::nullopt, 9, 48000, 2},
      {{"stray", "--exclude-pid", "9", "more"}, false, std::nullopt, 9},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const std::optional<CommandLine> line = parseCommandLine(row.args);
    ASSERT_EQ(!line.has_value(), row.usage);
    if (!line)
      continue;
    EXPECT_EQ(line->includeHwnd, row.hwnd);
    if (!row.hwnd) {
      EXPECT_EQ(line->excludePid, row.pid);
    }
    EXPECT_EQ(line->sampleRate, row.rate);
    EXPECT_EQ(line->channels, row.channels);
  }
}

// Records what the core writes to standard error; counts every other
// platform call, none of which a command line without a target may reach.
class UsageOnlyPlatform final : public HelperPlatform, public OutputSink {
public:
  std::vector<std::string> lines;
  int otherCalls = 0;

  uint32_t windowOwner(int64_t) override { return ++otherCalls, 0; }
  void diagnostic(std::string_view line) override { lines.emplace_back(line); }
  std::shared_ptr<InputSource> input() override { return ++otherCalls, nullptr; }
  OutputSink &output() override { return ++otherCalls, *this; }
  std::unique_ptr<CaptureEngine> makeEngine() override { return ++otherCalls, nullptr; }
  WriteError writeAll(const uint8_t *, size_t, std::string &) override {
    ++otherCalls;
    return WriteError::None;
  }
};

TEST(CommandLine, WithoutATargetTheHelperWritesOnlyItsUsageAndExitsOne) {
  const std::vector<std::string> cases[] = {
      {}, {"--sample-rate", "44100"}, {"--include-hwnd", "x"}, {"--exclude-pid", "-3"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    UsageOnlyPlatform platform;
    EXPECT_EQ(runAudioHelper(args, platform), 1);
    EXPECT_EQ(platform.lines, std::vector<std::string>{std::string(kUsage)});
    EXPECT_EQ(platform.otherCalls, 0);
  }
}

// Every option the usage names is one the parser takes, with the value form
// the usage gives it (an option the parser does not know is ignored, so each
// row checks that the value arrived).
TEST(CommandLine, UsageNamesWhatTheParserTakes) {
  struct Option {
    const char *named;
    std::vector<std::string> args;
    std::function<bool(const CommandLine &)> took;
  };
  const Option options[] = {
      {"--exclude-pid <PID>", {"--exclude-pid", "7"}, [](auto &l) { return l.excludePid == 7; }},
      {"--include-hwnd <HWND>",
       {"--include-hwnd", "7"},
       [](auto &l) { return l.includeHwnd == 7; }},
      {"--sample-rate <rate>",
       {"--exclude-pid", "7", "--sample-rate", "44100"},
       [](auto &l) { return l.sampleRate == 44100; }},
      {"--channels <n>",
       {"--exclude-pid", "7", "--channels", "1"},
       [](auto &l) { return l.channels == 1; }},
  };
  for (const Option &option : options) {
    EXPECT_NE(kUsage.find(option.named), std::string_view::npos) << option.named;
    const auto line = parseCommandLine(option.args);
    ASSERT_TRUE(line.has_value()) << option.named;
    EXPECT_TRUE(option.took(*line)) << option.named;
  }
}

} // namespace
} // namespace tirn::audio
