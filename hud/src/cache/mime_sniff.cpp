/*
 * Recognises image formats from a buffer's leading bytes and checks a declared type against the
 * cache scheme's rule. detectImageMime first tries the two container formats whose type sits past
 * a generic header, then the ISO base media brand, then the fixed signature table in its order,
 * and the first match names the type. A buffer too short for a pattern simply fails that pattern.
 * isServableImageType looks only at the text of a type.
 */
#include "cache/mime_sniff.hpp"

#include <tirn/text.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace tirnhud {

namespace {

using Bytes = std::span<const std::uint8_t>;

// False when the buffer ends before the pattern would: offset 4 with a 4-byte pattern needs at
// least 8 bytes. This way no comparison reads past the end.
bool hasAt(Bytes bytes, std::size_t offset, std::string_view pattern) {
  if (bytes.size() < offset + pattern.size()) {
    return false;
  }
  return std::memcmp(bytes.data() + offset, pattern.data(), pattern.size()) == 0;
}

// ISO base media files ("ftyp" box): the major brand names the format.
std::optional<std::string> isoBrand(Bytes bytes) {
  // Sixteen bytes make sure the four brand bytes at offsets 8 to 11 are present.
  if (!hasAt(bytes, 4, "ftyp") || bytes.size() < 16) {
    return std::nullopt;
  }
  const std::string_view brand(reinterpret_cast<const char *>(bytes.data()) + 8, 4);
  if (brand == "avif" || brand == "avis") {
    return "image/avif";
  }
  static constexpr std::array<std::string_view, 6> kHeif{"heic", "heix", "hevc",
                                                         "hevx", "mif1", "msf1"};
  if (std::find(kHeif.begin(), kHeif.end(), brand) != kHeif.end()) {
    return "image/heif";
  }
  return std::nullopt;
}

// One fixed pattern at a byte offset. A null mime marks a pattern that detectImageMime decides
// itself, before the table is scanned.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
  const char *mime;
};

using namespace std::string_view_literals;

// Order matters where one format is a special case of another (CR2 is TIFF).
const std::array<Signature, 16> kSignatures{{
    {0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    {0, "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A"sv, "image/jp2"},
    {0, "\x89PNG\r\n\x1A\n"sv, "image/png"},
    {0, "GIF8"sv, "image/gif"},
    {0, "II\x2A\x00\x10\x00\x00\x00\x43\x52"sv, "image/x-canon-cr2"},
    {0, "II\x2A\x00"sv, "image/tiff"},
    {0, "MM\x00\x2A"sv, "image/tiff"},
    {0, "BM"sv, "image/bmp"},
    {0, "II\xBC"sv, "image/vnd.ms-photo"},
    {0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    {0, "\xFF\x0A"sv, "image/jxl"},
    {0, "\x00\x00\x00\x0CJXL \x0D\x0A\x87\x0A"sv, "image/jxl"},
    {30, "mimetypeimage/openraster"sv, "image/openraster"},
    {0, "AC10"sv, "image/vnd.dwg"},
    {0, "RIFF"sv, nullptr},     // WebP: checked below with its form type
    {0, "AT&TFORM"sv, nullptr}, // DjVu: checked below with its form type
}};

} // namespace

std::optional<std::string> detectImageMime(Bytes bytes) {
  if (bytes.empty()) {
    return std::nullopt;
  }
  if (hasAt(bytes, 0, "RIFF") && hasAt(bytes, 8, "WEBP")) {
    return "image/webp";
  }
  if (hasAt(bytes, 0, "AT&TFORM") && hasAt(bytes, 12, "DJV")) {
    return "image/vnd.djvu";
  }
  if (auto brand = isoBrand(bytes)) {
    return brand;
  }
  // Entries with a null mime are skipped, so a RIFF or AT&TFORM file that failed the checks above
  // is not detected.
  for (const auto &sig : kSignatures) {
    if (sig.mime != nullptr && hasAt(bytes, sig.offset, sig.bytes)) {
      if (sig.offset == 30 && !hasAt(bytes, 0, "PK\x03\x04")) {
        continue; // OpenRaster is a zip whose first entry names its type
      }
      return std::string(sig.mime);
    }
  }
  return std::nullopt;
}

bool isServableImageType(const std::string &mime) {
  const std::string norm = tirn::lowerAscii(tirn::trim(mime));
  // rfind from position 0 is a prefix test. For example, " Image/PNG " becomes "image/png" and
  // passes, while "image/svg+xml" is refused.
  return norm.rfind("image/", 0) == 0 && norm != "image/svg+xml";
}

} // namespace tirnhud
