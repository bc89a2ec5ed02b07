// A PNG encoder for screenshots (RGB, 8 bits; deflate "stored" blocks, so
// the kit needs no compression library) and the pixel buffer it encodes.
#pragma once

#include <cstdint>
#include <vector>

namespace tirn::check {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb; // rows top to bottom, 3 bytes a pixel

  std::uint32_t pixel(int x, int y) const {
    const auto *p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

std::vector<std::uint8_t> encodePng(const Image &image);

} // namespace tirn::check
