// The Windows text and error helpers of the HUD's Windows layer: the suite's
// shared ones (common/include/tirn/win/text.hpp) under the host's namespace.
#pragma once

#include <tirn/win/text.hpp>

namespace tirnhud::win {

using tirn::win::hresultText;
using tirn::win::lastErrorText;
using tirn::win::narrow;
using tirn::win::widen;

} // namespace tirnhud::win
