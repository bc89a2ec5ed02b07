// The owning process of a window on X11, against a private X server
// (run under tests/tools/with-xvfb.sh): windows are made here with and
// without _NET_WM_PID.
#include "audio/window_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Each test gets its own connection to the server named by DISPLAY, and the windows are children
// of the first screen's root.
class XWindows : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under with-xvfb.sh";
    mConnection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(mConnection), 0);
    mScreen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
  }
  void TearDown() override { xcb_disconnect(mConnection); }

  // With a pid, _NET_WM_PID is set as one 32-bit CARDINAL. With nullopt the window has no such
  // property at all.
  xcb_window_t makeWindow(std::optional<std::uint32_t> pid) {
    const xcb_window_t window = xcb_generate_id(mConnection);
    xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, window, mScreen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, mScreen->root_visual, 0, nullptr);
    if (pid) {
      const char *name = "_NET_WM_PID";
      xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
          mConnection, xcb_intern_atom(mConnection, 0, std::strlen(name), name), nullptr);
      xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL,
                          32, 1, &*pid);
      std::free(atom);
    }
    // A round trip, so the server has done everything before the lookup.
    std::free(xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr));
    return window;
  }

  xcb_connection_t *mConnection = nullptr;
  xcb_screen_t *mScreen = nullptr;
};

TEST_F(XWindows, OwningProcessComesFromTheWindowsPidProperty) {
  // A pid of 0 in the property counts as no owner, the same as a missing property.
  const xcb_window_t own = makeWindow(static_cast<std::uint32_t>(::getpid()));
  const xcb_window_t other = makeWindow(4321u);
  const xcb_window_t unknown = makeWindow(std::nullopt);
  const xcb_window_t zero = makeWindow(0u);
  EXPECT_EQ(tirncap::audio::windowProcessId(own), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(tirncap::audio::windowProcessId(other), 4321u);
  EXPECT_EQ(tirncap::audio::windowProcessId(unknown), std::nullopt);
  EXPECT_EQ(tirncap::audio::windowProcessId(zero), std::nullopt);

  // A window that no longer exists, and handles that are no windows.
  xcb_destroy_window(mConnection, other);
  std::free(xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr));
  EXPECT_EQ(tirncap::audio::windowProcessId(other), std::nullopt);
  EXPECT_EQ(tirncap::audio::windowProcessId(0), std::nullopt);
  // 0x1fffffff names no window here.
  EXPECT_EQ(tirncap::audio::windowProcessId(0x1fffffff), std::nullopt);
  // A handle above 32 bits whose low bits are a real window still finds nothing, so the lookup
  // does not cut the handle down to 32 bits.
  EXPECT_EQ(tirncap::audio::windowProcessId(0x100000000ull + own), std::nullopt);
}

// DISPLAY is removed so windowProcessId has no server to ask, then restored so later tests in this
// process can still connect.
TEST(WindowProcess, WithoutADisplayNothingIsFound) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  EXPECT_EQ(tirncap::audio::windowProcessId(0x400001), std::nullopt);
  if (!display.empty()) {
    ::setenv("DISPLAY", display.c_str(), 1);
  }
}

} // namespace
