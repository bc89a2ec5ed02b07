// The desktop queries on Windows (user32, shcore), and the one monitor
// description both the list and a single window's monitor are made from.
#pragma once

#include "platform/desktop.hpp"

#include <windows.h>

#include <memory>

namespace tirnhud {

// The desktop of this session. The process should be per-monitor DPI aware,
// so that rectangles are physical pixels.
std::unique_ptr<DesktopQueries> createDesktopQueries();

} // namespace tirnhud
