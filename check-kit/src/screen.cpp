/*
 * Copies a desktop rectangle into an Image through GDI. A 32-bit top-down DIB section is selected
 * into a memory DC and the screen is blitted into it. Its BGRA bytes are then rewritten as RGB. On
 * failure it returns nullopt and leaves a reason in error.
 */
#include "screen.hpp"

#include <tirn/win/text.hpp>

namespace tirn::check {

std::optional<Image> grabScreen(const RECT &area, std::string &error) {
  const int width = area.right - area.left, height = area.bottom - area.top;
  if (width <= 0 || height <= 0) {
    error = "empty area";
    return std::nullopt;
  }
  HDC screen = GetDC(nullptr);
  if (!screen) {
    error = "GetDC(desktop) failed: " + tirn::win::lastErrorText();
    return std::nullopt;
  }
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows top to bottom, the order Image uses, so no flipping is needed.
  info.bmiHeader.biHeight = -height; // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::optional<Image> image;
  if (memory && bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // CAPTUREBLT also copies layered windows shown over the area.
    if (BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT)) {
      // Pending GDI drawing is flushed before the DIB bits are read directly.
      GdiFlush();
      Image out{width, height, {}};
      out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
      const auto *bgra = static_cast<const std::uint8_t *>(bits);
      // Each source pixel is B, G, R and one unused byte, which is dropped.
      for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
        out.rgb[i * 3] = bgra[i * 4 + 2];
        out.rgb[i * 3 + 1] = bgra[i * 4 + 1];
        out.rgb[i * 3 + 2] = bgra[i * 4];
      }
      image = std::move(out);
    } else {
      error = "BitBlt from the desktop failed: " + tirn::win::lastErrorText();
    }
    // The original bitmap is selected back in before cleanup, so the DIB is no longer selected
    // when it is deleted.
    SelectObject(memory, old);
  } else {
    error = "no bitmap for the screenshot: " + tirn::win::lastErrorText();
  }
  // Cleanup runs on every path that got a screen DC, whether the copy succeeded or not.
  if (bitmap)
    DeleteObject(bitmap);
  if (memory)
    DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

} // namespace tirn::check
