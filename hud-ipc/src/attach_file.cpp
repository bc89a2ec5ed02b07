/*
 * Turns an attach file into an Endpoint. The whole file is read as bytes and parsed as JSON, while
 * a parse callback counts the top-level keys. Then `protocol`, `pipe` and `token` must each appear
 * exactly once and have the right type and range before the protocol number is compared. Every
 * failure is thrown as an AttachFileError of one of three kinds, and its message holds only the
 * shown path or, for a mismatch, the two protocol numbers.
 */
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tirn/hudipc/config.hpp"
#include "tirn/hudipc/frame.hpp"
#include "tirn/utf8_path.hpp"

namespace tirn::hudipc {

namespace {

// An empty display text falls back to the path's UTF-8 form.
std::string shown(const AttachFileLocation &file) {
  return file.display.empty() ? tirn::utf8Of(file.path) : file.display;
}

} // namespace

Endpoint readAttachFile(const AttachFileLocation &file) {
  std::string text;
  {
    std::ifstream in(file.path, std::ios::binary);
    if (!in)
      throw AttachFileError(AttachFileError::Kind::Unreadable,
                            "cannot read attach file " + shown(file));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only badbit counts as a read failure here.
    if (in.bad())
      throw AttachFileError(AttachFileError::Kind::Unreadable,
                            "cannot read attach file " + shown(file));
  }

  // Counts the top-level members we read, so a repeated one is refused
  // instead of silently keeping the last. No parser text goes into the error:
  // it could quote the token.
  std::multiset<std::string> seen;
  auto watch = [&seen](int depth, Json::parse_event_t event, Json &parsed) {
    // Depth 1 keys are the top-level object's own members, so keys inside nested objects are never
    // counted.
    if (depth == 1 && event == Json::parse_event_t::key)
      seen.insert(parsed.get<std::string>());
    // Returning true keeps every parsed value, so the callback only observes and never alters the
    // result.
    return true;
  };
  const auto invalid = [&] {
    return AttachFileError(AttachFileError::Kind::Invalid,
                           "attach file " + shown(file) + " is not valid");
  };
  // With exceptions off, malformed text comes back as a discarded value instead of throwing.
  Json doc = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object())
    throw invalid();
  // A count of exactly one refuses both an absent member (0) and a repeated one (2).
  for (const char *name : {"protocol", "pipe", "token"})
    if (seen.count(name) != 1)
      throw invalid();
  const Json &protocol = doc["protocol"];
  const Json &pipe = doc["pipe"];
  const Json &token = doc["token"];
  // For example, a protocol of 4294967296, -1 or 1.0 is reported as Invalid, not as
  // ProtocolMismatch.
  if (!protocol.is_number_unsigned() || protocol.get<std::uint64_t>() > UINT32_MAX ||
      !pipe.is_string() || pipe.get_ref<const std::string &>().empty() || !token.is_string() ||
      token.get_ref<const std::string &>().empty())
    throw invalid();
  const auto theirs = protocol.get<std::uint64_t>();
  if (theirs != kProtocolVersion)
    throw AttachFileError(AttachFileError::Kind::ProtocolMismatch,
                          "attach file speaks protocol " + std::to_string(theirs) + ", we speak " +
                              std::to_string(kProtocolVersion));
  return Endpoint{pipe.get<std::string>(), token.get<std::string>(), true};
}

} // namespace tirn::hudipc
