/*
 * Builds one diagnostic text line from the gathered window facts, with the window rectangle
 * appended only when one is supplied.
 */
#include "guards/transition_line.hpp"

#include "guards/style_words.hpp"

namespace tirnhud {

namespace {
const char *boolText(bool v) {
  return v ? "true" : "false";
}
} // namespace

// Absent DWM facts print "?". The check field is computed here from exStyle and clickThrough, not
// taken from the facts, so it is derived from the same values the line prints.
std::string formatTransitionLine(const TransitionFacts &f) {
  std::string line =
      "transition " + f.cause + ": visible=" + boolText(f.visible) +
      " clickThrough=" + boolText(f.clickThrough) + " panel=" + boolText(f.panel) +
      " style=" + formatStyleWord(f.style) + " nc=" + std::to_string(f.ncWidth) + "x" +
      std::to_string(f.ncHeight) +
      " dwmNc=" + (f.dwmNcRendering ? boolText(*f.dwmNcRendering) : "?") +
      " dwmBorder=" + (f.dwmBorder ? std::to_string(*f.dwmBorder) : std::string("?")) +
      " exStyle=" + formatExStyleWord(f.exStyle) +
      " check=" + describeCheck(checkExStyle(f.exStyle, f.clickThrough)) +
      " generation=" + std::to_string(f.generation);
  if (f.changedWinRect)
    line += " winRect=" + describeRect(*f.changedWinRect);
  return line;
}

} // namespace tirnhud
