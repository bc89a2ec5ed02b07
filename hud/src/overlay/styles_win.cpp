// The overlay's style hooks on Windows: the style words, the backstop and the
// transition log come from the real window and its guards.
#include "overlay/styles.hpp"

#include "guards/guards_win.hpp"
#include "guards/style_words.hpp"
#include "guards/transition_line.hpp"
#include "overlay/window_win.hpp"

#include <tirn/error.hpp>

namespace tirnhud {

namespace {

// The window handle is carried as an integer and converted back to an HWND through uintptr_t.
HWND hwndOf(WindowControl &window) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.handle()));
}

// Reads a style word such as GWL_STYLE or GWL_EXSTYLE and keeps only its low 32 bits.
std::uint32_t word(HWND w, int index) {
  return static_cast<std::uint32_t>(GetWindowLongPtrW(w, index));
}

} // namespace

// Reads the off switches from the process environment, installs the guards on the native window
// and hands their ownership to the Win32Window so they live as long as it.
void installWindowGuards(WindowControl &window, const LogFn &log) {
  auto *win32 = dynamic_cast<Win32Window *>(&window);
  HWND w = win32 ? win32->hwnd() : nullptr;
  GuardSwitches switches = readGuardSwitches(processEnv, log);
  auto guards = WindowGuards::install(w, switches, log);
  win32->keepGuards(std::move(guards));
}

StyleReport describeStyles(WindowControl &window, bool clickThrough) {
  HWND w = hwndOf(window);
  const std::uint32_t ex = word(w, GWL_EXSTYLE);
  // Both words are read from the real window here, not built from its state.
  StyleCheck check = tirnhud::checkExStyle(ex, clickThrough);
  return StyleReport{formatExStyleWord(ex), formatStyleWord(word(w, GWL_STYLE)),
                     std::move(check.missing), std::move(check.unexpected)};
}

void applyFramelessStyle(WindowControl &window, const LogFn &log) {
  HWND w = hwndOf(window);
  // Installed guards re-assert the style themselves; without them the HWND overload does it
  // directly.
  if (auto *guards = WindowGuards::find(w))
    guards->applyFramelessStyle();
  else
    applyFramelessStyle(w, true, log);
}

void writeTransitionLog(WindowControl &window, const LogFn &log, std::string_view cause,
                        bool clickThrough, bool panelOpen, std::uint64_t generation) {
  HWND w = hwndOf(window);
  // Installed guards write the line themselves, whether or not a log was passed.
  if (auto *guards = WindowGuards::find(w)) {
    guards->transitionLog(cause, clickThrough, panelOpen, generation);
    return;
  }
  if (!log)
    return;
  // The fallback line is built from the native window's own visibility and style words.
  TransitionFacts facts;
  facts.cause = std::string(cause);
  facts.visible = IsWindowVisible(w) != FALSE;
  facts.clickThrough = clickThrough;
  facts.panel = panelOpen;
  facts.style = word(w, GWL_STYLE);
  facts.exStyle = word(w, GWL_EXSTYLE);
  facts.generation = generation;
  log(Severity::Info, formatTransitionLine(facts));
}

} // namespace tirnhud
