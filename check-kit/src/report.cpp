/*
 * Turns a Report into its three forms: a fixed-width text table, an ordered JSON document and one
 * HTML page with inline styles and base64 PNG screenshots. All three walk report.checks in order
 * and name statuses through statusName. The table and the JSON also count results per status.
 */
#include "report.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

namespace tirn::check {

// These names serve both as the JSON summary keys and as the HTML class names. "?" appears only
// for a value outside the enum.
const char *statusName(Status status) {
  switch (status) {
  case Status::Pass:
    return "pass";
  case Status::Fail:
    return "fail";
  case Status::Unavailable:
    return "unavailable";
  }
  return "?";
}

// Only Fail counts; Unavailable results do not.
bool Report::anyFailed() const {
  return std::any_of(checks.begin(), checks.end(),
                     [](const CheckResult &c) { return c.status == Status::Fail; });
}

namespace {

// Wraps `text` at spaces to lines of at most `width` characters (longer
// words stay whole).
std::vector<std::string> wrap(const std::string &text, std::size_t width) {
  // Reading with >> drops repeated spaces and newlines. "aa bb cc" at width 5 gives "aa bb" and
  // "cc". An empty text gives one empty line, so its check still gets a row.
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string word, line;
  while (in >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty() || lines.empty())
    lines.push_back(line);
  return lines;
}

// This only pads and never cuts, so a longer id pushes the rest of its row to the right.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width)
    text.append(width - text.size(), ' ');
  return text;
}

// Escapes the four characters that matter in element text and in double-quoted attributes. Single
// quotes stay as they are, and every attribute written here uses double quotes.
std::string htmlEscape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace

std::string tableText(const Report &report) {
  constexpr std::size_t kIdWidth = 24, kStatusWidth = 13, kReasonWidth = 60;
  std::ostringstream out;
  out << "tirn-check " << report.version << " — " << report.machine << "\n"
      << "programs: " << report.bundle << "\n\n"
      << padded("check", kIdWidth) << padded("status", kStatusWidth) << "reason\n"
      << std::string(kIdWidth + kStatusWidth + kReasonWidth, '-') << "\n";
  // Indexed by the enum value: Pass 0, Fail 1, Unavailable 2, the same order as the summary line.
  int counts[3] = {0, 0, 0};
  for (const auto &c : report.checks) {
    ++counts[static_cast<int>(c.status)];
    // Only the first wrapped line shows the id and status; a 130-character reason takes three
    // rows.
    const auto lines = wrap(c.reason, kReasonWidth);
    for (std::size_t i = 0; i < lines.size(); ++i)
      out << padded(i ? "" : c.id, kIdWidth) << padded(i ? "" : statusName(c.status), kStatusWidth)
          << lines[i] << "\n";
  }
  out << "\n"
      << counts[0] << " passed, " << counts[1] << " failed, " << counts[2] << " unavailable in "
      << (report.duration.count() + 500) / 1000 << " s\n";
  return out.str();
}

std::string jsonText(const Report &report) {
  using Json = nlohmann::ordered_json;
  Json checks = Json::array();
  Json summary = {{"pass", 0}, {"fail", 0}, {"unavailable", 0}};
  for (const auto &c : report.checks) {
    Json details = Json::object();
    // When a key repeats, the later value overwrites the earlier one in JSON, while the HTML shows
    // both.
    for (const auto &[key, value] : c.details)
      details[key] = value;
    Json shots = Json::array();
    for (const auto &s : c.screenshots)
      shots.push_back({{"caption", s.caption}, {"png", base64(s.png)}});
    checks.push_back({{"id", c.id},
                      {"title", c.title},
                      {"status", statusName(c.status)},
                      {"reason", c.reason},
                      {"durationMs", c.duration.count()},
                      {"details", details},
                      {"screenshots", shots}});
    // The key comes from statusName, so each result increments one of the three preset counters.
    summary[statusName(c.status)] = summary[statusName(c.status)].get<int>() + 1;
  }
  Json doc = {{"tool", "tirn-check"},
              {"version", report.version},
              {"machine", report.machine},
              {"bundle", report.bundle},
              {"startedAt", report.startedAt},
              {"durationMs", report.duration.count()},
              {"summary", summary},
              {"checks", checks}};
  // The replace handler turns invalid UTF-8 in any text into replacement characters instead of
  // throwing.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string htmlText(const Report &report) {
  std::ostringstream out;
  out << "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<title>tirn-check " << htmlEscape(report.version) << "</title>\n"
      << "<style>body{font:14px/1.4 system-ui,sans-serif;margin:2em;color:#1d2330}"
         "table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #d8dce4;"
         "padding:.5em;text-align:left;vertical-align:top}.pass{color:#17733a}.fail{color:#b3261e}"
         ".unavailable{color:#8a5a00}.status{font-weight:600;white-space:nowrap}dl{margin:.3em 0;"
         "display:grid;grid-template-columns:max-content 1fr;gap:0 1em;color:#4a5263}dd{margin:0}"
         "figure{margin:.5em 0}img{max-width:480px;border:1px solid #d8dce4}</style>\n"
      << "</head><body>\n<h1>tirn-check " << htmlEscape(report.version) << "</h1>\n<p>"
      << htmlEscape(report.machine) << "<br>programs: " << htmlEscape(report.bundle)
      << "<br>started " << htmlEscape(report.startedAt) << ", ran "
      << (report.duration.count() + 500) / 1000 << " s</p>\n"
      << "<table><tr><th>check</th><th>status</th><th>reason and details</th></tr>\n";
  for (const auto &c : report.checks) {
    const char *status = statusName(c.status);
    // The status name is also a CSS class, which gives pass, fail and unavailable their colours
    // from the inline style.
    out << "<tr id=\"" << htmlEscape(c.id) << "\"><td><b>" << htmlEscape(c.id) << "</b><br>"
        << htmlEscape(c.title) << "</td><td class=\"status " << status << "\">" << status
        << "</td><td>" << htmlEscape(c.reason);
    if (!c.details.empty()) {
      out << "<dl>";
      for (const auto &[key, value] : c.details)
        out << "<dt>" << htmlEscape(key) << "</dt><dd>" << htmlEscape(value) << "</dd>";
      out << "</dl>";
    }
    for (const auto &s : c.screenshots)
      out << "<figure><img alt=\"" << htmlEscape(s.caption) << "\" src=\"data:image/png;base64,"
          << base64(s.png) << "\"><figcaption>" << htmlEscape(s.caption)
          << "</figcaption></figure>";
    out << "</td></tr>\n";
  }
  out << "</table>\n</body></html>\n";
  return out.str();
}

// Standard base64 with '=' padding: 4 characters for each started group of 3 bytes.
std::string base64(const std::vector<std::uint8_t> &bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0})
      out += kAlphabet[(v >> shift) & 63];
  }
  // One leftover byte gives two characters and "=="; two give three characters and "=". For
  // example, "M" (0x4D) becomes "TQ==".
  if (i < bytes.size()) {
    const std::uint32_t v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

} // namespace tirn::check
