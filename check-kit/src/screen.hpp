// Pictures of the screen as a person sees it (GDI, the desktop's composed
// image). Windows only.
#pragma once

#include "png.hpp"

#include <windows.h>

#include <optional>
#include <string>

namespace tirn::check {

// The screen's pixels in `area` (screen coordinates); nullopt with `error`
// set when the desktop cannot be read.
std::optional<Image> grabScreen(const RECT &area, std::string &error);

} // namespace tirn::check
