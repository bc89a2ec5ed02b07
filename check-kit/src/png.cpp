/*
 * Encodes an Image as an uncompressed PNG: the signature, then IHDR, one IDAT and IEND chunks.
 * Each chunk is framed by chunk() with its length and a CRC. The pixel rows, each led by a filter
 * byte, are wrapped by storedZlib into a zlib stream of stored blocks. The file is therefore
 * slightly larger than the raw pixels.
 */
#include "png.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tirn::check {
namespace {

// This is the table-driven CRC-32 that PNG chunks carry. The 256-entry table is built once, on the
// first call. The crc argument lets a caller continue a running value.
std::uint32_t crc32(const std::uint8_t *data, std::size_t size, std::uint32_t crc = 0) {
  static const auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i)
    crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, the order PNG uses for all its integers.
void put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0})
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t> &out, const char *type,
           const std::vector<std::uint8_t> &data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length written just before them.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

// zlib stream of stored blocks (at most 65535 bytes each) with Adler-32.
std::vector<std::uint8_t> storedZlib(const std::vector<std::uint8_t> &raw) {
  std::vector<std::uint8_t> out{0x78, 0x01};
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    // The first byte of a block header is 1 only on the last block. For empty input the do loop
    // still writes one empty final block, so the stream is never blockless.
    out.push_back(pos + n == raw.size() ? 1 : 0);
    // The length, then its ones' complement, each low byte first. For example, 65535 is written as
    // FF FF 00 00.
    out.push_back(n & 0xFF);
    out.push_back(n >> 8);
    out.push_back(~n & 0xFF);
    out.push_back((~n >> 8) & 0xFF);
    out.insert(out.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  // Adler-32 runs over the uncompressed bytes and is stored most significant byte first, after the
  // last block.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(out, (b << 16) | a);
  return out;
}

} // namespace

std::vector<std::uint8_t> encodePng(const Image &image) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, image.width);
  put32(header, image.height);
  header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, no interlace
  chunk(out, "IHDR", header);
  std::vector<std::uint8_t> raw;
  const std::size_t row = static_cast<std::size_t>(image.width) * 3;
  // Each row is width*3 bytes plus one filter byte; for example, a 2x2 picture gives 14 raw bytes.
  raw.reserve((row + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0); // filter: none
    raw.insert(raw.end(), image.rgb.begin() + y * row, image.rgb.begin() + (y + 1) * row);
  }
  chunk(out, "IDAT", storedZlib(raw));
  chunk(out, "IEND", {});
  return out;
}

} // namespace tirn::check
