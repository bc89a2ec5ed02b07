// The platform layer of this build (platform_linux.cpp or platform_win.cpp).
#pragma once

#include "helper_platform.hpp"

#include <memory>

namespace tirn::audio {

std::unique_ptr<HelperPlatform> makeHelperPlatform();

} // namespace tirn::audio
