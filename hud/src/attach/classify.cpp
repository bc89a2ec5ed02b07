/*
 * Turns one window's facts and the attach settings into either a reason not to attach or none,
 * which means attach. classify runs its checks in the order of the Reason enum and returns at the
 * first one that matches. A window that is both blacklisted and a built-in tool therefore reports
 * Blacklisted. fileNameOf and workAreaCoverage serve the name lookups and the final size check,
 * and reasonCode gives each reason its text form for the page.
 */
#include "attach/classify.hpp"

#include "attach/tool_lists.hpp"

#include <tirn/text.hpp>

#include <algorithm>

namespace tirnhud::attach {

namespace {

// The names a lower-case file name is looked up under in the built-in lists.
template <class Match>
bool anyName(std::string_view lowerName, const ClassifyOptions &options, Match match) {
  if (match(lowerName))
    return true;
  // The second lookup is made only when the option is set and the name is non-empty with no dot.
  // So "firefox" is also tried as "firefox.exe", while "game.bin" or "" is not retried.
  if (!options.extensionlessAsExe || lowerName.empty() ||
      lowerName.find('.') != std::string_view::npos)
    return false;
  return match(std::string(lowerName) + ".exe");
}

} // namespace

std::string_view reasonCode(Reason reason) {
  switch (reason) {
  case Reason::NotVisible:
    return "notVisible";
  case Reason::UnknownExe:
    return "unknownExe";
  case Reason::OwnApp:
    return "ownApp";
  case Reason::DesktopShell:
    return "desktopShell";
  case Reason::Blacklisted:
    return "blacklisted";
  case Reason::BuiltinTool:
    return "builtinTool";
  case Reason::UnknownMonitor:
    return "unknownMonitor";
  case Reason::NotCoveringWorkArea:
    return "notCoveringWorkArea";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

std::string_view fileNameOf(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  // With no separator the whole path is the name, and a trailing separator gives an empty name.
  // For example, "c:\games\x.exe" gives "x.exe".
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

double workAreaCoverage(const Rect &rect, const Rect &workArea) {
  const double workAreaSize = double(workArea.width) * double(workArea.height);
  if (workAreaSize <= 0)
    return 0;
  // The edges are computed in 64 bits, so x + width cannot overflow. A 0,0 1920x1080 window over a
  // 0,0 1920x1040 work area overlaps 1920x1040, giving coverage 1.0.
  const std::int64_t left = std::max<std::int64_t>(rect.x, workArea.x);
  const std::int64_t top = std::max<std::int64_t>(rect.y, workArea.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t(rect.x) + rect.width,
                                                    std::int64_t(workArea.x) + workArea.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(rect.y) + rect.height,
                                                     std::int64_t(workArea.y) + workArea.height);
  // Rectangles that do not overlap, or only touch, cover nothing.
  if (right <= left || bottom <= top)
    return 0;
  return double(right - left) * double(bottom - top) / workAreaSize;
}

std::optional<Reason> classify(const WindowFacts &facts, const AttachSettings &settings,
                               const ClassifyOptions &options) {
  if (facts.minimized || !facts.visible || facts.cloaked)
    return Reason::NotVisible;
  if (tirn::trim(facts.exe).empty())
    return Reason::UnknownExe;
  // The path is lower-cased because the settings keep lower-cased paths. The app and blacklist
  // checks compare whole paths exactly.
  const std::string path = tirn::lowerAscii(facts.exe);
  if (settings.appExe && path == *settings.appExe)
    return Reason::OwnApp;
  const std::string_view name = fileNameOf(path);
  if (facts.shellWindow ||
      anyName(name, options, [](std::string_view n) { return isDesktopShellName(n); }))
    return Reason::DesktopShell;
  if (std::find(settings.blacklist.begin(), settings.blacklist.end(), path) !=
      settings.blacklist.end())
    return Reason::Blacklisted;
  if (anyName(name, options, [](std::string_view n) { return findBuiltinTool(n) != nullptr; }))
    return Reason::BuiltinTool;
  if (!facts.monitor)
    return Reason::UnknownMonitor;
  // On a 1920x1040 work area, a 1920x1020 window covers 0.981 and attaches, while 1920x1018 covers
  // 0.979 and does not.
  if (workAreaCoverage(facts.rect, facts.monitor->workArea) < kMinWorkAreaCoverage)
    return Reason::NotCoveringWorkArea;
  return std::nullopt;
}

} // namespace tirnhud::attach
