#include "command_line.hpp"

#include <algorithm>
#include <limits>

namespace tirn::audio {
namespace {

// The argument right after the first occurrence of `option`, if any.
std::optional<std::string_view> valueOf(const std::vector<std::string> &args,
                                        std::string_view option) {
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || it + 1 == args.end())
    return std::nullopt;
  return std::string_view(*(it + 1));
}

// Digits only, at least one; nullopt on overflow of `limit`.
std::optional<uint64_t> parseDigits(std::string_view digits, uint64_t limit) {
  if (digits.empty())
    return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

} // namespace

std::optional<int64_t> parseSigned64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  const std::optional<uint64_t> magnitude = parseDigits(text, limit);
  if (!magnitude)
    return std::nullopt;
  if (!negative)
    return static_cast<int64_t>(*magnitude);
  // -(2^63) has no positive counterpart; negate in unsigned arithmetic.
  return static_cast<int64_t>(~*magnitude + 1);
}

std::optional<uint32_t> parseUnsigned32(std::string_view text) {
  if (!text.empty() && text[0] == '+')
    text.remove_prefix(1);
  const std::optional<uint64_t> value = parseDigits(text, std::numeric_limits<uint32_t>::max());
  if (!value)
    return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<CommandLine> parseCommandLine(const std::vector<std::string> &args) {
  CommandLine line;
  if (auto hwnd = valueOf(args, "--include-hwnd"))
    line.includeHwnd = parseSigned64(*hwnd);
  if (!line.includeHwnd) {
    auto pidText = valueOf(args, "--exclude-pid");
    std::optional<uint32_t> pid = pidText ? parseUnsigned32(*pidText) : std::nullopt;
    if (!pid)
      return std::nullopt;
    line.excludePid = *pid;
  }
  // Unusable values fall back to the defaults without a word; the stream
  // set-up rejects values it cannot use.
  if (auto rate = valueOf(args, "--sample-rate"))
    line.sampleRate = parseUnsigned32(*rate).value_or(kDefaultSampleRate);
  if (auto channels = valueOf(args, "--channels"))
    line.channels = parseUnsigned32(*channels).value_or(kDefaultChannels);
  return line;
}

} // namespace tirn::audio
