// Helpers for tests that run the real GTK shell under Xvfb: a log that
// records lines, a bounded wait that keeps the UI loop turning, and small X
// queries made over a connection of the test's own.
#pragma once

// GoogleTest before Xlib: Xlib defines macros (None, Bool) that clash.
#include <gtest/gtest.h>

#include "shell/shell.hpp"

#include <tirn/testing/child_process.hpp>

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tirnhud::test {

// Thread-safe record of every log line ("{level} {message}").
class LogRecord {
public:
  LogFn fn() {
    return [this](Severity s, std::string_view text) {
      static const char *names[] = {"debug", "info", "warn", "error"};
      std::lock_guard lock(mLock);
      mLines.push_back(std::string(names[static_cast<int>(s)]) + " " + std::string(text));
      if (std::getenv("TIRN_TEST_VERBOSE"))
        std::fprintf(stderr, "  log: %s\n", mLines.back().c_str());
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mLock);
    return mLines;
  }
  bool contains(const std::string &needle) const { return count(needle) > 0; }
  std::size_t count(const std::string &needle) const {
    std::lock_guard lock(mLock);
    std::size_t n = 0;
    for (const auto &l : mLines)
      if (l.find(needle) != std::string::npos)
        ++n;
    return n;
  }
  void clear() {
    std::lock_guard lock(mLock);
    mLines.clear();
  }
  std::string dump() const {
    std::string out;
    for (const auto &l : lines())
      out += l + "\n";
    return out;
  }

private:
  mutable std::mutex mLock;
  std::vector<std::string> mLines;
};

// Turns the UI loop until `done` holds or `limit` passes; answers `done()`.
inline bool pumpUntil(const std::function<bool()> &done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// Turns the UI loop for a fixed time (lets the X server and compositor catch
// up before a screenshot or a synthetic click).
inline void pumpFor(std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
}

// Runs a shell command to its end while the UI loop keeps turning (so the
// X clients of this process keep answering). Answers its exit status.
int runCommand(const std::string &command);

// A second X connection, as another program would have.
struct XConnection {
  Display *display = XOpenDisplay(nullptr);
  ~XConnection() {
    if (display)
      XCloseDisplay(display);
  }
};

// A plain managed top-level window standing in for a game: solid colour,
// records pointer presses it receives.
class GameWindow {
public:
  GameWindow(const char *title, unsigned long rgb, int x, int y, int width, int height);
  ~GameWindow();
  Window id() const { return mWindow; }
  // Drains its events; answers how many button presses arrived so far.
  int presses();
  void makeFullscreen();
  // Paints the whole window again, as a game does every frame.
  void repaint();
  // Waits until the window manager made it the active window.
  bool activate();

private:
  XConnection mX;
  Window mWindow = None;
  int mPresses = 0;
};

// A dock window reserving a strip at the top of the screen, so the work area
// differs from the monitor's bounds.
class TopDock {
public:
  explicit TopDock(int height);
  ~TopDock();

private:
  XConnection mX;
  Window mWindow = None;
};

// Another program holding a key: a child process that grabs `keysym` with
// `modifiers` (X modifier mask) on the root window for every lock
// combination and keeps the grab until destroyed.
class KeyHolder {
public:
  KeyHolder(unsigned long keysym, unsigned int modifiers);
  ~KeyHolder();
  // "ok" when the grab succeeded, "busy" when another client holds the key.
  const std::string &result() const { return mResult; }

private:
  tirn::testing::ChildProcess mChild;
  std::string mResult;
};
// The child side of KeyHolder (called from main when TIRN_TEST_HOLD_KEY is
// set to "{keysym}:{modifiers}").
int holdKeyMain(const char *spec);

// The active window per the window manager, over a separate connection.
Window activeWindow();
// The window holding the X input focus.
Window inputFocus();
// The child of the root window that contains `w` (its frame when managed).
Window rootChildOf(Window w);
// True when `upper`'s root child is stacked above `lower`'s.
bool stackedAbove(Window upper, Window lower);
// The number of input shape rectangles of `w` (0: click-through).
int inputRects(Window w);
// Root-window pixel colour at x,y as 0xRRGGBB, read with xwd-free XGetImage.
unsigned long pixelAt(int x, int y);

} // namespace tirnhud::test
