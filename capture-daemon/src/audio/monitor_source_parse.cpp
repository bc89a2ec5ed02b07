// The pure pieces of the monitor discovery: reading what `pactl` printed.
// Shared by the POSIX and the Windows way of running it.
#include "audio/monitor_source.hpp"

#include <tirn/error.hpp>

#include <glib.h>

namespace tirncap::audio {

namespace {

// Strips ASCII white space from both ends; text of white space only gives an empty view, e.g. "
// out\n" gives "out" and "\r\n" gives "".
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

} // namespace

// g_utf8_make_valid replaces invalid sequences instead of rejecting them, so source-list output
// with stray bytes can still be searched; the GLib buffer is copied, then freed.
std::string lenientUtf8(std::string_view bytes) {
  gchar *valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

std::string defaultSinkFromOutput(std::string_view stdoutBytes) {
  const gchar *end = nullptr;
  // Strict check: invalid UTF-8 throws, with the offset of the first bad sequence in the cause,
  // e.g. "ab\xff" reports byte 2.
  if (!g_utf8_validate(stdoutBytes.data(), static_cast<gssize>(stdoutBytes.size()), &end)) {
    throw tirn::Error("Invalid UTF-8 from pactl", {"invalid utf-8 sequence at byte " +
                                                   std::to_string(end - stdoutBytes.data())});
  }
  const std::string_view sink = trim(stdoutBytes);
  // Output of white space only, e.g. a bare newline, trims to empty and is refused rather than
  // giving a sink named "".
  if (sink.empty()) {
    throw tirn::Error("pactl returned empty sink name");
  }
  return std::string(sink);
}

std::optional<std::string> monitorFromSourceList(std::string_view stdoutBytes) {
  const std::string text = lenientUtf8(stdoutBytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
      continue; // fewer than two fields
    }
    std::string_view second = line.substr(tab + 1);
    second = second.substr(0, second.find('\t'));
    if (second.ends_with(".monitor")) {
      return std::string(second);
    }
  }
  return std::nullopt;
}

} // namespace tirncap::audio
