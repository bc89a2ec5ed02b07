// The pictures the receiver hands the kit (binary PPM) and the colour
// measures the capture checks decide by.
#include "picture.hpp"

#include <gtest/gtest.h>

namespace tirn::check {
namespace {

// Builds a w×h picture of one colour, row by row, splitting 0xRRGGBB into three bytes per pixel.
Image filled(int w, int h, std::uint32_t rgb) {
  Image image{w, h, {}};
  for (int i = 0; i < w * h; ++i) {
    image.rgb.push_back(static_cast<std::uint8_t>(rgb >> 16));
    image.rgb.push_back(static_cast<std::uint8_t>(rgb >> 8));
    image.rgb.push_back(static_cast<std::uint8_t>(rgb));
  }
  return image;
}

// Recolours the half-open rectangle [x0,x1)×[y0,y1). The coordinates must lie inside the picture,
// because nothing clamps them.
void paint(Image &image, int x0, int y0, int x1, int y1, std::uint32_t rgb) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      auto *p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
      p[0] = static_cast<std::uint8_t>(rgb >> 16);
      p[1] = static_cast<std::uint8_t>(rgb >> 8);
      p[2] = static_cast<std::uint8_t>(rgb);
    }
}

TEST(Ppm, RoundTripKeepsEveryPixel) {
  Image image = filled(7, 3, 0x102030);
  // Recolours columns 2 to 4 of row 1, so pixel (3,1) lies in the patch.
  paint(image, 2, 1, 5, 2, 0xfe0001);
  const auto back = parsePpm(ppmBytes(image));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 7);
  EXPECT_EQ(back->height, 3);
  EXPECT_EQ(back->rgb, image.rgb);
  EXPECT_EQ(back->pixel(3, 1), 0xfe0001u);
}

TEST(Ppm, RefusesWhatIsNotAWholeRgbPicture) {
  // Twelve bytes: exactly 2×2 pixels of three bytes each.
  const std::string pixels(2 * 2 * 3, '\x7f');
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"ASCII PPM", "P3\n2 2\n255\n" + pixels},
      {"16-bit depth", "P6\n2 2\n65535\n" + pixels},
      {"missing height", "P6\n2\n255\n" + pixels},
      {"zero width", "P6\n0 2\n255\n"},
      {"short pixel data", "P6\n2 2\n255\n" + pixels.substr(1)},
      {"trailing bytes", "P6\n2 2\n255\n" + pixels + "x"},
      {"negative size", "P6\n-2 2\n255\n" + pixels},
      {"header only", "P6\n2 2\n255"},
      {"nothing", ""},
  };
  for (const auto &c : cases)
    EXPECT_FALSE(parsePpm(c.bytes)) << c.what;
  // The same header with exactly those bytes is accepted, so each refusal above comes from its one
  // change.
  EXPECT_TRUE(parsePpm("P6\n2 2\n255\n" + pixels));
}

TEST(ColourMeasures, ShareCountsOnlyTheRegionAndTheMargin) {
  Image image = filled(40, 20, 0x2050c0);
  // Covers 10 of the 40 columns over all 20 rows: 200 of 800 pixels.
  paint(image, 0, 0, 10, 20, 0xff00ff); // a quarter in another colour
  EXPECT_NEAR(colourShare(image, 0x2050c0, 8, 0, 0, 40, 20, 1), 0.75, 1e-9);
  EXPECT_NEAR(colourShare(image, 0xff00ff, 8, 0, 0, 40, 20, 1), 0.25, 1e-9);
  // Within the margin on every channel, and not a level beyond it.
  EXPECT_NEAR(colourShare(image, 0x2858c8, 8, 10, 0, 40, 20, 1), 1.0, 1e-9);
  EXPECT_EQ(colourShare(image, 0x2959c9, 8, 10, 0, 40, 20, 1), 0.0);
  // A region reaching past the picture is clamped to it.
  EXPECT_NEAR(colourShare(image, 0xff00ff, 0, -5, -5, 10, 100, 1), 1.0, 1e-9);
  // Starting at column 50, past width 40, the region is empty and the share is 0.
  EXPECT_EQ(colourShare(image, 0xff00ff, 0, 50, 0, 60, 20), 0.0);
}

TEST(ColourMeasures, FirstColumnFindsTheBar) {
  Image image = filled(64, 8, 0x000000);
  paint(image, 37, 0, 45, 8, 0xfafafa);
  // The bar covers columns 37 to 44. Row 8 lies outside an 8-row picture, so it finds nothing.
  EXPECT_EQ(firstColumnNear(image, 4, 0xfafafa, 24), 37);
  EXPECT_EQ(firstColumnNear(image, 4, 0x00ff00, 24), -1);
  EXPECT_EQ(firstColumnNear(image, 8, 0xfafafa, 24), -1);
}

TEST(ColourMeasures, ScaledDownKeepsEveryStepthPixel) {
  Image image = filled(100, 10, 0x000000);
  paint(image, 50, 0, 100, 10, 0xffffff);
  // The sizes are 100/3 and 10/3 rounded down, and small column n is column 3n. So columns 16 and
  // 17 fall on either side of the edge at 50.
  const Image small = scaledDown(image, 40); // step 3
  EXPECT_EQ(small.width, 33);
  EXPECT_EQ(small.height, 3);
  EXPECT_EQ(small.pixel(16, 1), 0x000000u); // column 48
  EXPECT_EQ(small.pixel(17, 1), 0xffffffu); // column 51
  // A limit equal to the full width leaves the picture as it is.
  EXPECT_EQ(scaledDown(image, 100).rgb, image.rgb);
}

} // namespace
} // namespace tirn::check
