/*
 * ASCII-only text helpers: trimming of kAsciiBlanks, and case conversion that leaves every byte
 * outside the target letter range unchanged.
 */
#include <tirn/text.hpp>

namespace tirn {

namespace {

// `text` with the letters first..last moved by `by` places.
std::string shiftLetters(std::string_view text, char first, char last, int by) {
  std::string out(text);
  for (char &c : out)
    if (c >= first && c <= last)
      c = static_cast<char>(c + by);
  return out;
}

} // namespace

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kAsciiBlanks);
  // Empty text, or text made only of blanks, trims to an empty view.
  if (first == std::string_view::npos)
    return {};
  // The view points into the input, so it is valid only as long as that text is.
  return text.substr(first, text.find_last_not_of(kAsciiBlanks) - first + 1);
}

std::string lowerAscii(std::string_view text) {
  return shiftLetters(text, 'A', 'Z', 'a' - 'A');
}

std::string upperAscii(std::string_view text) {
  return shiftLetters(text, 'a', 'z', 'A' - 'a');
}

} // namespace tirn
