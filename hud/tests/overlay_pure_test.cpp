// Pure pieces of the overlay: monitor choice, centring, scaling, the delay
// clamp, rectangle arithmetic, rectangles in JSON and the style words with
// their check.
#include "guards/style_words.hpp"
#include "overlay/geometry.hpp"
#include "overlay/overlay.hpp"
#include "platform/desktop.hpp"

#include <gtest/gtest.h>
#include <tirn/error.hpp>

using namespace tirnhud;

namespace {

// Two monitors side by side, the right one primary and higher.
std::vector<MonitorRecord> twoMonitors() {
  // The four numbers of each Rect are x, y, width and height, as describeRect and rectToJson show.
  // This monitor spans x 0 to 1919, and its second rect is 40 pixels shorter than its first.
  MonitorRecord left{0, "DP-1", 96, 1.0, Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, false};
  // Starts where the left one ends, at x 1920, and 200 pixels higher, so its top edge is at y
  // -200.
  MonitorRecord right{
      1, "DP-2", 144, 1.5, Rect{1920, -200, 2560, 1440}, Rect{1920, -200, 2560, 1440}, true};
  return {left, right};
}

} // namespace

TEST(OverlayGeometry, MonitorChoice) {
  auto monitors = twoMonitors();
  struct Case {
    const char *name;
    Rect rect;
    std::optional<std::size_t> nearest, holding;
  };
  // Rect 1800..2800 overlaps the left monitor by 120 columns and the right one by 880, so the
  // right one wins. The last two cases overlap nothing: monitorHolding gives nullopt, but
  // monitorNearestRect still picks the closer monitor.
  const Case cases[] = {
      {"inside the left one", {100, 100, 800, 600}, 0, 0},
      {"mostly on the right one", {1800, 0, 1000, 500}, 1, 1},
      {"straddling, more on the left", {1000, 0, 1000, 500}, 0, 0},
      {"off every monitor, closest to the right one", {5000, 0, 100, 100}, 1, std::nullopt},
      {"above the left one", {100, -3000, 100, 100}, 0, std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(monitorNearestRect(monitors, c.rect), c.nearest) << c.name;
    EXPECT_EQ(monitorHolding(monitors, c.rect), c.holding) << c.name;
  }
  // 1920,-200 is the right monitor's top-left pixel and 1919,1079 the left's last pixel, so each
  // point belongs to exactly one monitor.
  EXPECT_EQ(monitorNearestPoint(monitors, 1920, -200), 1u);
  EXPECT_EQ(monitorNearestPoint(monitors, 1919, 1079), 0u);
  EXPECT_EQ(monitorNearestPoint({}, 0, 0), std::nullopt);
  EXPECT_EQ(monitorHolding({}, Rect{0, 0, 10, 10}), std::nullopt);
  EXPECT_EQ(overlapArea(Rect{0, 0, 10, 10}, Rect{5, 5, 10, 10}), 25u);
  // Rects that only touch edges share no area.
  EXPECT_EQ(overlapArea(Rect{0, 0, 10, 10}, Rect{10, 0, 10, 10}), 0u);
}

TEST(OverlayGeometry, CentringAndScaling) {
  struct Case {
    Rect area;
    std::uint32_t w, h;
    Rect want;
  };
  // First case: x = 0 + (1920 - 960) / 2 = 480 and y = 40 + (1040 - 640) / 2 = 240. On an axis
  // where the size exceeds the area, the rect starts at the area's edge instead of going negative.
  const Case cases[] = {
      {{0, 40, 1920, 1040}, 960, 640, {480, 240, 960, 640}},
      {{-1920, 0, 1920, 1080}, 960, 640, {-1440, 220, 960, 640}},
      {{0, 0, 800, 600}, 960, 640, {0, 0, 960, 640}},   // larger: starts at the edge
      {{0, 0, 1000, 600}, 960, 640, {20, 0, 960, 640}}, // larger on one axis only
  };
  for (const auto &c : cases)
    EXPECT_EQ(centreIn(c.area, c.w, c.h), c.want) << describeRect(c.want);
  EXPECT_EQ(scaledSize(960, 640, 1.25), (std::pair<std::uint32_t, std::uint32_t>{1200, 800}));
  EXPECT_EQ(scaledSize(960, 640, 1.5), (std::pair<std::uint32_t, std::uint32_t>{1440, 960}));
  // 1 * 0.1 would shrink below one pixel; the size stays at 1.
  EXPECT_EQ(scaledSize(1, 1, 0.1), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
}

TEST(OverlayGeometry, DelayClamp) {
  // Delays are clamped to 200..120000 ms, and a negative one becomes the 200 ms floor.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {50, 200}, {200, 200}, {3000, 3000}, {120000, 120000}, {500000, 120000}, {-5, 200}};
  for (auto [in, want] : cases)
    EXPECT_EQ(Overlay::clampDelay(in).count(), want) << in;
}

TEST(OverlayGeometry, RectIntersectionAndGap) {
  struct Case {
    Rect a, b;
    Rect shared;
    double squaredGap;
  };
  // Each pair is checked in both orders, since intersection must be symmetric.
  const Case cases[] = {
      {{0, 0, 100, 100}, {50, 50, 100, 100}, {50, 50, 50, 50}, 0},
      {{-100, -50, 200, 100}, {0, 0, 50, 50}, {0, 0, 50, 50}, 0},
      // Touching edges share nothing and have no gap.
      {{0, 0, 10, 10}, {10, 0, 10, 10}, {}, 0},
      // 3 apart across, 4 apart down.
      {{0, 0, 10, 10}, {13, 14, 5, 5}, {}, 25},
      {{13, 14, 5, 5}, {0, 0, 10, 10}, {}, 25},
      // Right edges beyond 32 bits do not wrap.
      {{2147483000, 0, 4000000000u, 10}, {2147483600, 0, 100, 10}, {2147483600, 0, 100, 10}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(describeRect(c.a) + " and " + describeRect(c.b));
    EXPECT_EQ(intersection(c.a, c.b), c.shared);
    EXPECT_EQ(intersection(c.b, c.a), c.shared);
    EXPECT_EQ(squaredGap(c.a, c.b), c.squaredGap);
  }
}

TEST(OverlayGeometry, RectJson) {
  Rect r{-10, 20, 300, 400};
  EXPECT_EQ(rectToJson(r).dump(), R"({"x":-10,"y":20,"width":300,"height":400})");
  EXPECT_EQ(rectFromJson(rectToJson(r)), r);
  EXPECT_EQ(describeRect(r), "300x400@-10,20");
  EXPECT_EQ(formatHandle(0x1A2B), "0x1A2B");
  EXPECT_EQ(formatHandle(0), "0x0");
  // Refused: a missing height, a negative width, a fractional width, an x beyond 32-bit signed
  // range, and an array in place of an object.
  const char *bad[] = {R"({"x":0,"y":0,"width":1})", R"({"x":0,"y":0,"width":-1,"height":1})",
                       R"({"x":0,"y":0,"width":1.5,"height":1})",
                       R"({"x":3000000000,"y":0,"width":1,"height":1})", R"([1,2,3,4])"};
  for (const char *text : bad)
    EXPECT_THROW(rectFromJson(Json::parse(text)), tirn::Error) << text;
}

TEST(OverlayStyles, WordsAndCheck) {
  EXPECT_EQ(formatExStyleWord(0x080800A8),
            "0x080800A8 TOPMOST|NOACTIVATE|TRANSPARENT|LAYERED|TOOLWINDOW");
  EXPECT_EQ(formatExStyleWord(0), "0x00000000");
  EXPECT_EQ(formatStyleWord(0x90000000), "0x90000000 VISIBLE|POPUP");
  EXPECT_EQ(formatStyleWord(0x00CF0000),
            "0x00CF0000 CAPTION|SYSMENU|THICKFRAME|MINIMIZEBOX|MAXIMIZEBOX");
  EXPECT_EQ(formatStyleWord(0x00800000), "0x00800000 BORDER");

  struct Case {
    std::uint32_t ex;
    bool clickThrough;
    std::vector<std::string> missing, unexpected;
  };
  // With click-through on, NOACTIVATE, TRANSPARENT and LAYERED are also required. With it off,
  // NOACTIVATE and TRANSPARENT count as unexpected but LAYERED does not. APPWINDOW is unexpected
  // in off mode.
  const Case cases[] = {
      {0x080800A8, true, {}, {}},
      {0x00000088, false, {}, {}},
      {0x00000088, true, {"NOACTIVATE", "TRANSPARENT", "LAYERED"}, {}},
      {0x080800A8, false, {}, {"NOACTIVATE", "TRANSPARENT"}},
      {0x00040000, false, {"TOPMOST", "TOOLWINDOW"}, {"APPWINDOW"}},
  };
  for (const auto &c : cases) {
    const StyleCheck check = checkExStyle(c.ex, c.clickThrough);
    EXPECT_EQ(check.missing, c.missing) << formatExStyleWord(c.ex);
    EXPECT_EQ(check.unexpected, c.unexpected) << formatExStyleWord(c.ex);
  }
}
