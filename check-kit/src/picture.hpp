// Pictures passed between the kit and its receiver (binary PPM) and what
// the capture checks read from them: how much of a picture is near one
// colour, and where a bar of a colour stands in a row.
#pragma once

#include "png.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirn::check {

// "P6 W H 255" and the RGB bytes.
std::string ppmBytes(const Image &image);
// The picture of a binary PPM of depth 255; nullopt for anything else.
std::optional<Image> parsePpm(std::string_view bytes);

// Within `margin` on each of the three channels.
bool nearColour(std::uint32_t rgb, std::uint32_t want, int margin);

// Share (0..1) of the pixels of the rectangle [x0, x1) x [y0, y1), clamped
// to the picture, that are near `rgb`; sampled every `step` pixels.
double colourShare(const Image &image, std::uint32_t rgb, int margin, int x0, int y0, int x1,
                   int y1, int step = 4);
inline double colourShare(const Image &image, std::uint32_t rgb, int margin) {
  return colourShare(image, rgb, margin, 0, 0, image.width, image.height);
}

// Every step-th pixel of every step-th row, the smallest step that makes
// the picture at most `maxWidth` wide (a screenshot for the report).
Image scaledDown(const Image &image, int maxWidth);

// The first column of row `y` near `rgb`, or -1.
int firstColumnNear(const Image &image, int y, std::uint32_t rgb, int margin);

} // namespace tirn::check
