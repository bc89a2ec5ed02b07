// Small value types shared by the window shell, the overlay and the settings
// pieces: the platform's rectangle, JSON and log function under the names
// these layers use. Plain values: safe to copy between threads.
#pragma once

#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/rect.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
