// The first line of the diagnostic transition log: what the HUD window looks
// like to the system right after a transition. Pure formatting; the
// platform's guards gather the facts.
#pragma once

#include "platform/rect.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirnhud {

struct TransitionFacts {
  std::string cause;
  bool visible = false;
  bool clickThrough = false;
  bool panel = false;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  // Window rectangle minus client rectangle.
  std::int64_t ncWidth = 0;
  std::int64_t ncHeight = 0;
  std::optional<bool> dwmNcRendering; // nullopt: DWM could not tell
  std::optional<int> dwmBorder;       // visible frame border thickness
  std::uint64_t generation = 0;
  // Only when the window rectangle changed since the previous line.
  std::optional<Rect> changedWinRect;
};

// "transition {cause}: visible=… clickThrough=… panel=… style={word}
// nc={w}x{h} dwmNc={true|false|?} dwmBorder={n|?} exStyle={word}
// check={ok|MISSING[…] UNEXPECTED[…]} generation={g}[ winRect={rect}]".
std::string formatTransitionLine(const TransitionFacts &facts);

} // namespace tirnhud
