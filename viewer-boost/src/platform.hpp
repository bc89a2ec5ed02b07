// The platform layer of this build (platform_linux.cpp or platform_win.cpp).
#pragma once

#include "boost_platform.hpp"

#include <memory>

namespace tirn::boost {

std::unique_ptr<BoostPlatform> makeBoostPlatform();

} // namespace tirn::boost
