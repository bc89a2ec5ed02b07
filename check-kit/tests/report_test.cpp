// The kit's report in its three forms, from one report with every status.
#include "report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tirn::check {
namespace {

// Builds one report that holds one check of each status. The pass check carries a detail
// containing <, >, & and double quotes, which HTML must escape. The fail check carries a long
// reason and a four-byte screenshot.
Report sampleReport() {
  Report report;
  report.version = "1.0.0";
  report.bundle = "C:\\tirn\\tirn-suite-1.0.0-windows-x64";
  report.machine = "Windows 10.0.22631";
  report.startedAt = "2026-01-01T00:00:00Z";
  report.duration = std::chrono::milliseconds(61400);
  CheckResult pass{"probe", "the probe", Status::Pass, "the daemon answered", {}, {}, {}};
  pass.detail("adapters", "GPU <one> & \"two\"");
  CheckResult fail{"hud",
                   "the HUD",
                   Status::Fail,
                   "a click on a transparent point of the overlay did not reach the kit window "
                   "below it, so the overlay swallows the game's mouse input",
                   {},
                   {},
                   {}};
  // These four bytes give one full group of three plus one leftover byte. 0x89 0x50 0x4E encode to
  // "iVBO" and 0x47 to "Rw==", so every form shows "iVBORw==".
  fail.screenshots.push_back({"over the game", {0x89, 'P', 'N', 'G'}});
  CheckResult unavailable{"audio-helper",
                          "audio",
                          Status::Unavailable,
                          "process loopback capture is not available",
                          {},
                          {},
                          {}};
  // The tests read the checks by index 0, 1, 2, so they rely on each form keeping this order.
  report.checks = {pass, fail, unavailable};
  return report;
}

TEST(CheckReport, JsonHoldsEveryCheckWithItsStatusReasonAndPictures) {
  const auto doc = nlohmann::json::parse(jsonText(sampleReport()));
  EXPECT_EQ(doc["tool"], "tirn-check");
  EXPECT_EQ(doc["durationMs"], 61400);
  // The summary counts the checks per status; with one of each, every count is 1.
  EXPECT_EQ(doc["summary"], (nlohmann::json{{"pass", 1}, {"fail", 1}, {"unavailable", 1}}));
  ASSERT_EQ(doc["checks"].size(), 3u);
  EXPECT_EQ(doc["checks"][0]["status"], "pass");
  EXPECT_EQ(doc["checks"][0]["details"]["adapters"], "GPU <one> & \"two\"");
  EXPECT_EQ(doc["checks"][1]["status"], "fail");
  EXPECT_EQ(doc["checks"][1]["screenshots"][0]["png"], "iVBORw==");
  EXPECT_EQ(doc["checks"][2]["status"], "unavailable");
  EXPECT_EQ(doc["checks"][2]["reason"], "process loopback capture is not available");
}

TEST(CheckReport, HtmlIsSelfContainedAndEscaped) {
  const std::string html = htmlText(sampleReport());
  // Each of the four special characters must come out as its entity, with the double quotes as
  // &quot;.
  EXPECT_NE(html.find("GPU &lt;one&gt; &amp; &quot;two&quot;"), std::string::npos);
  EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw==\""), std::string::npos);
  EXPECT_NE(html.find("class=\"status unavailable\""), std::string::npos);
  // Nothing is fetched: no external script, style sheet or picture.
  for (const char *external : {"<script", "<link", "src=\"http", "url("})
    EXPECT_EQ(html.find(external), std::string::npos) << external;
}

TEST(CheckReport, TableWrapsLongReasonsAndCounts) {
  const std::string table = tableText(sampleReport());
  // The 61400 ms duration must show as whole seconds, here 61 s.
  EXPECT_NE(table.find("1 passed, 1 failed, 1 unavailable in 61 s"), std::string::npos) << table;
  std::size_t start = 0;
  while (start < table.size()) {
    const std::size_t end = table.find('\n', start);
    // 24 + 13 columns before the reason, reasons wrapped at 60 characters.
    const std::string line = table.substr(start, end - start);
    // Only the lines starting with "programs: " or "tirn-check" are free of the width limit.
    if (line.find("programs: ") != 0 && line.find("tirn-check") != 0) {
      // 97 = 24 + 13 + 60.
      EXPECT_LE(line.size(), 97u) << line;
    }
    start = end + 1;
  }
  // The name column pads "hud" to 24 characters and the status column pads "fail" to 13, so the
  // reason starts right after them.
  EXPECT_NE(table.find("hud                     fail         a click"), std::string::npos) << table;
}

// The last case proves the standard alphabet: 0xFF 0xFE 0xFD split into the 6-bit values 63, 63,
// 59, 61, which give "//79". The lone 0x00 gives "AA==".
TEST(CheckReport, Base64MatchesTheStandardAlphabetAndPadding) {
  const struct {
    std::vector<std::uint8_t> in;
    const char *out;
  } cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      {{0xFF, 0xFE, 0xFD, 0x00}, "//79AA=="},
  };
  for (const auto &c : cases)
    EXPECT_EQ(base64(c.in), c.out);
}

} // namespace
} // namespace tirn::check
