/*
 * Turns the result of one WHIP POST into a PostVerdict. An accepted status yields the answer SDP
 * and the resolved session location. Any other status yields a failure outcome. judgeHttpError
 * sorts failed requests by whether a partial response came back and what its status was. It keeps
 * the location whenever the server accepted, so the stop can still delete that session.
 */
#include "pipeline/whip_verdict.hpp"

#include "tirn/text.hpp"
#include "tirn/utf8.hpp"

namespace tirncap {
namespace {

constexpr std::size_t kBodyExcerpt = 200;

// First `count` characters (code points, not bytes) of UTF-8 text.
std::string firstCharacters(const std::string &text, std::size_t count) {
  std::size_t i = 0;
  // Each pass steps over one lead byte, then over any continuation bytes (10xxxxxx). For "héllo"
  // with count 2, 'h' ends at i=1 and é (0xC3 0xA9) ends at i=3, giving "hé". A count beyond the
  // text returns all of it.
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return text.substr(0, i);
}

std::optional<std::string> keptResource(const std::optional<std::string> &header,
                                        const std::string &endpoint) {
  std::optional<std::string> location = whip::resolveLocation(header, endpoint);
  // An empty resolved location is dropped, so the verdict holds no resource to delete.
  if (location && location->empty()) {
    return std::nullopt;
  }
  return location;
}

bool accepted(long status) {
  // Only these two statuses count as accepted; 204 or any 3xx is judged a rejection.
  return status == 200 || status == 201;
}

} // namespace

PostVerdict judgeResponse(const whip::Response &response, const std::string &endpoint) {
  PostVerdict verdict;
  if (!accepted(response.status)) {
    verdict.failure =
        WhipOutcome::failed("whip_rejected", rejectedMessage(response.status, response.body),
                            static_cast<std::uint32_t>(response.status));
    return verdict;
  }
  verdict.resource = keptResource(response.location, endpoint);
  verdict.answer = response.body;
  return verdict;
}

PostVerdict judgeHttpError(const whip::HttpError &error, const std::string &endpoint) {
  PostVerdict verdict;
  // When the headers arrived but the body overflowed, an accepted status still fails as
  // whip_bad_answer, yet the location is kept for deletion.
  if (error.bodyTooLarge() && error.partial()) {
    const whip::Response &partial = *error.partial();
    if (!accepted(partial.status)) {
      verdict.failure =
          WhipOutcome::failed("whip_rejected", rejectedMessage(partial.status, partial.body),
                              static_cast<std::uint32_t>(partial.status));
      return verdict;
    }
    verdict.resource = keptResource(partial.location, endpoint);
    verdict.failure =
        WhipOutcome::failed("whip_bad_answer", "the answer is too large: more than " +
                                                   std::to_string(whip::kMaxBodyBytes) + " bytes");
    return verdict;
  }
  // The branch order matters: client creation, then a refused partial, then an accepted partial,
  // then no response at all.
  if (error.clientCreation()) {
    verdict.failure = WhipOutcome::failed(
        "whip_unreachable",
        std::string("WHIP POST failed: failed to build HTTP client: ") + error.what());
  } else if (error.partial() && !accepted(error.partial()->status)) {
    // The server refused the offer; that its body could not be read does not
    // turn the refusal into a network fault (the body reads as empty).
    verdict.failure =
        WhipOutcome::failed("whip_rejected", rejectedMessage(error.partial()->status, ""),
                            static_cast<std::uint32_t>(error.partial()->status));
  } else if (error.partial()) {
    // The server created the session; keep its location so the stop
    // deletes it.
    verdict.resource = keptResource(error.partial()->location, endpoint);
    verdict.failure = WhipOutcome::failed(
        "whip_unreachable",
        std::string("WHIP POST failed: failed to read the answer: ") + error.what());
  } else {
    verdict.failure =
        WhipOutcome::failed("whip_unreachable", std::string("WHIP POST failed: ") + error.what());
  }
  return verdict;
}

std::string rejectedMessage(long status, std::string_view body) {
  std::string message = "WHIP POST failed: HTTP " + std::to_string(status);
  // The body is trimmed and cut to 200 code points. Status 403 with body "  denied\n" gives "WHIP
  // POST failed: HTTP 403 — denied".
  std::string excerpt =
      firstCharacters(std::string(tirn::trim(tirn::validUtf8(body))), kBodyExcerpt);
  if (!excerpt.empty()) {
    message += " — " + excerpt;
  }
  return message;
}

} // namespace tirncap
