// The screenshot encoder's PNG, read back with zlib: signature, header,
// chunk checksums and the pixels themselves.
#include "png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace tirn::check {
namespace {

// Reads a big-endian 32-bit value, the form PNG uses for lengths, sizes and CRCs.
std::uint32_t be32(const std::vector<std::uint8_t> &b, std::size_t at) {
  return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Walks the chunks after the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the
// data and a CRC over type and data: 12 bytes besides the data. Ending exactly at the file's end
// means nothing is cut short or left over.
std::vector<Chunk> chunks(const std::vector<std::uint8_t> &png) {
  std::vector<Chunk> out;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = be32(png, at);
    Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
            {png.begin() + at + 8, png.begin() + at + 8 + length}};
    const auto crc = crc32(0, png.data() + at + 4, length + 4);
    EXPECT_EQ(crc, be32(png, at + 8 + length)) << c.type;
    out.push_back(std::move(c));
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  return out;
}

TEST(CheckPng, DecodesBackToTheSamePixels) {
  // Sizes around the 65535-byte stored-block limit and a one-pixel image.
  for (const auto &[width, height] : {std::pair{1, 1}, {7, 3}, {300, 73}, {640, 400}}) {
    Image image{width, height, {}};
    for (int i = 0; i < width * height * 3; ++i)
      image.rgb.push_back(static_cast<std::uint8_t>(i * 31 + i / 7));
    const auto png = encodePng(image);
    ASSERT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
    const auto list = chunks(png);
    // Exactly three chunks: IHDR, one IDAT and IEND, so all the pixel data sits in list[1].
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].type, "IHDR");
    EXPECT_EQ(be32(list[0].data, 0), static_cast<std::uint32_t>(width));
    EXPECT_EQ(be32(list[0].data, 4), static_cast<std::uint32_t>(height));
    EXPECT_EQ(list[0].data[8], 8); // bit depth
    EXPECT_EQ(list[0].data[9], 2); // RGB
    EXPECT_EQ(list[2].type, "IEND");

    // Each row is a filter byte followed by width×3 bytes; for 7×3 that is 22×3 = 66 bytes.
    std::vector<std::uint8_t> raw((width * 3 + 1) * height);
    uLongf size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &size, list[1].data.data(), list[1].data.size()), Z_OK);
    ASSERT_EQ(size, raw.size());
    for (int y = 0; y < height; ++y) {
      // Filter 0 means the row's bytes are the pixels unchanged.
      EXPECT_EQ(raw[y * (width * 3 + 1)], 0) << "filter byte of row " << y;
      EXPECT_TRUE(std::equal(image.rgb.begin() + y * width * 3,
                             image.rgb.begin() + (y + 1) * width * 3,
                             raw.begin() + y * (width * 3 + 1) + 1))
          << "row " << y << " of " << width << "x" << height;
    }
  }
}

} // namespace
} // namespace tirn::check
