// Recognises raster image formats by their leading bytes. Knows exactly the
// image types the cache scheme may serve; anything else (SVG, text, empty
// files, archives) is "not detected".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tirnhud {

std::optional<std::string> detectImageMime(std::span<const std::uint8_t> bytes);

// The cache scheme's rule: trimmed and lower-cased, begins with "image/" and
// is not "image/svg+xml".
bool isServableImageType(const std::string &mime);

} // namespace tirnhud
