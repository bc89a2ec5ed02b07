// The helper's command line: which target, which mode, which rate and
// channel count, or the usage case.
#include "command_line.hpp"

#include <gtest/gtest.h>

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

TEST(CommandLine, UsageLine) {
  EXPECT_EQ(kUsage, "Usage: tirn-audio-helper [--exclude-pid <PID> | --include-hwnd <HWND>] "
                    "[--sample-rate <rate>] [--channels <n>]");
}

} // namespace
} // namespace tirn::audio
