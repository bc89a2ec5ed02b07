/*
 * Reads and writes binary PPM pictures and measures them for the capture checks. ppmBytes and
 * parsePpm are the two ends of a picture's trip between the kit and its receiver. nearColour is
 * the per-pixel test that colourShare and firstColumnNear build on. scaledDown shrinks a picture
 * for the report by plain sampling, without averaging.
 */
#include "picture.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tirn::check {

std::string ppmBytes(const Image &image) {
  std::string out =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  // Pixels follow the header unchanged, so rgb must already hold width*height*3 bytes for the
  // header to be true.
  out.append(reinterpret_cast<const char *>(image.rgb.data()), image.rgb.size());
  return out;
}

namespace {

// The next header number after white space; false at a malformed one.
bool headerNumber(std::string_view bytes, std::size_t &at, int &value) {
  // Only these four white-space bytes are skipped, so a '#' comment line in a header makes
  // from_chars fail and the whole parse return nullopt.
  while (at < bytes.size() &&
         (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t'))
    ++at;
  const auto [end, error] = std::from_chars(bytes.data() + at, bytes.data() + bytes.size(), value);
  // An end equal to the start means no digit was read at all, as for "P6 x 4".
  if (error != std::errc() || end == bytes.data() + at)
    return false;
  at = static_cast<std::size_t>(end - bytes.data());
  return true;
}

} // namespace

std::optional<Image> parsePpm(std::string_view bytes) {
  if (bytes.substr(0, 2) != "P6")
    return std::nullopt;
  std::size_t at = 2;
  Image image;
  int depth = 0;
  // Depth must be exactly 255 and each side 1 to 16384, which keeps width*height*3 far inside
  // size_t. At least one byte must remain for the separator.
  if (!headerNumber(bytes, at, image.width) || !headerNumber(bytes, at, image.height) ||
      !headerNumber(bytes, at, depth) || depth != 255 || image.width <= 0 || image.height <= 0 ||
      image.width > 16384 || image.height > 16384 || at >= bytes.size())
    return std::nullopt;
  ++at; // the one white-space byte before the pixels
  const std::size_t size = static_cast<std::size_t>(image.width) * image.height * 3;
  // The rest must be exactly one picture. For 2x2 that is 12 bytes after the separator, and a
  // single trailing byte rejects the whole input.
  if (bytes.size() - at != size)
    return std::nullopt;
  image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return image;
}

// Red, green and blue (bits 16-23, 8-15 and 0-7) are compared on their own. For example, 0x285AC8
// against 0x2A5AC8 differs by 2 in red only, so it is near with margin 2 but not with margin 1.
bool nearColour(std::uint32_t rgb, std::uint32_t want, int margin) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((rgb >> shift) & 0xff) -
                 static_cast<int>((want >> shift) & 0xff)) > margin)
      return false;
  return true;
}

double colourShare(const Image &image, std::uint32_t rgb, int margin, int x0, int y0, int x1,
                   int y1, int step) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  // A step below 1 becomes 1, so both loops always advance.
  step = std::max(step, 1);
  std::size_t near = 0, all = 0;
  for (int y = y0; y < y1; y += step)
    for (int x = x0; x < x1; x += step) {
      ++all;
      near += nearColour(image.pixel(x, y), rgb, margin);
    }
  // A rectangle that is empty, or clamped away to nothing, gives 0 instead of dividing by zero.
  return all ? static_cast<double>(near) / static_cast<double>(all) : 0;
}

Image scaledDown(const Image &image, int maxWidth) {
  if (image.width <= maxWidth || maxWidth <= 0)
    return image;
  // The step is rounded up. Width 1920 with max 480 gives step 4 and 480 columns; width 1000 with
  // max 480 gives step 3 and 333 columns.
  const int step = (image.width + maxWidth - 1) / maxWidth;
  // Integer division drops the last partial block of columns and rows, so at most step-1 edge
  // pixels are lost each way.
  Image out{image.width / step, image.height / step, {}};
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      std::memcpy(&out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3],
                  &image.rgb[(static_cast<std::size_t>(y * step) * image.width + x * step) * 3], 3);
  return out;
}

int firstColumnNear(const Image &image, int y, std::uint32_t rgb, int margin) {
  if (y < 0 || y >= image.height)
    return -1;
  for (int x = 0; x < image.width; ++x)
    if (nearColour(image.pixel(x, y), rgb, margin))
      return x;
  return -1;
}

} // namespace tirn::check
