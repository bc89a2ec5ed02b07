// The XCB property reader against a real X server (the suite's Xvfb).
#include "tirn/xcb.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using tirn::xcb::Reply;

// Each test gets its own X connection and a fresh 64×64 window, never mapped, as a child of the
// root of the connection's screen. It also gets four atoms, interned in the order listed;
// _TIRN_TEST_WINDOWS serves as a custom list property.
class XcbProperties : public ::testing::Test {
protected:
  void SetUp() override {
    int screenIndex = 0;
    // With a null display name, xcb_connect uses the DISPLAY variable and writes the chosen screen
    // number to screenIndex.
    mConn = xcb_connect(nullptr, &screenIndex);
    ASSERT_FALSE(xcb_connection_has_error(mConn)) << "no X server (DISPLAY)";
    // The roots iterator starts at screen 0, so it is stepped screenIndex times to reach the
    // screen of the connection.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(mConn));
    for (int i = 0; i < screenIndex; ++i)
      xcb_screen_next(&it);
    mRoot = it.data->root;
    mWindow = xcb_generate_id(mConn);
    xcb_create_window(mConn, XCB_COPY_FROM_PARENT, mWindow, mRoot, 0, 0, 64, 64, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto atoms = tirn::xcb::internAtoms(
        mConn, {"_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID", "_TIRN_TEST_WINDOWS"});
    ASSERT_EQ(atoms.size(), 4u);
    for (xcb_atom_t atom : atoms)
      EXPECT_NE(atom, xcb_atom_t(XCB_ATOM_NONE));
    // Fields are assigned by position, which relies on internAtoms keeping the order of the
    // request.
    mName = atoms[0], mUtf8 = atoms[1], mPid = atoms[2], mList = atoms[3];
  }
  // The window is never destroyed explicitly here; disconnecting ends it along with the
  // connection.
  void TearDown() override {
    if (mConn)
      xcb_disconnect(mConn);
  }

  // Format 8 means the length is counted in bytes of text.
  void setText(xcb_atom_t property, xcb_atom_t type, const std::string &text) {
    xcb_change_property(mConn, XCB_PROP_MODE_REPLACE, mWindow, property, type, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
  }
  // Format 32 means the length is the number of items, not bytes.
  void setItems(xcb_atom_t property, xcb_atom_t type, const std::vector<std::uint32_t> &items) {
    xcb_change_property(mConn, XCB_PROP_MODE_REPLACE, mWindow, property, type, 32,
                        static_cast<std::uint32_t>(items.size()), items.data());
  }

  xcb_connection_t *mConn = nullptr;
  xcb_window_t mRoot = XCB_NONE, mWindow = XCB_NONE;
  xcb_atom_t mName = XCB_ATOM_NONE, mUtf8 = XCB_ATOM_NONE, mPid = XCB_ATOM_NONE,
             mList = XCB_ATOM_NONE;
};

// readText returns text only when the property has the requested type and 8-bit items. It returns
// nullopt when another type is asked for, when the property is missing, or when the items are
// 32-bit.
TEST_F(XcbProperties, TextIsReadOnlyWithItsOwnType) {
  setText(mName, mUtf8, "Spiel \xE2\x9C\x93");
  setText(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Caf\xE9");
  EXPECT_EQ(tirn::xcb::readText(mConn, mWindow, mName, mUtf8), "Spiel \xE2\x9C\x93");
  EXPECT_EQ(tirn::xcb::readText(mConn, mWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING), "Caf\xE9");
  // Another type, a missing property and 32-bit items are no text.
  EXPECT_EQ(tirn::xcb::readText(mConn, mWindow, mName, XCB_ATOM_STRING), std::nullopt);
  EXPECT_EQ(tirn::xcb::readText(mConn, mWindow, mList, mUtf8), std::nullopt);
  setItems(mList, XCB_ATOM_WINDOW, {mRoot});
  EXPECT_EQ(tirn::xcb::readText(mConn, mWindow, mList, XCB_ATOM_WINDOW), std::nullopt);
  // A long text is cut at the limit asked for.
  setText(mName, mUtf8, std::string(100, 'x'));
  // The optional last argument caps the length: 100 stored bytes come back as the first 40.
  EXPECT_EQ(tirn::xcb::readText(mConn, mWindow, mName, mUtf8, 40), std::string(40, 'x'));
}

// A window list and a CARDINAL process id written on the test window, then read back by the typed
// readers.
TEST_F(XcbProperties, ItemsWindowListsAndProcessIds) {
  setItems(mList, XCB_ATOM_WINDOW, {mRoot, mWindow});
  setItems(mPid, XCB_ATOM_CARDINAL, {4242});
  EXPECT_EQ(tirn::xcb::readWindows(mConn, mWindow, mList),
            (std::vector<xcb_window_t>{mRoot, mWindow}));
  EXPECT_EQ(tirn::xcb::readCardinals(mConn, mWindow, mPid, XCB_ATOM_CARDINAL),
            std::vector<std::uint32_t>{4242});
  EXPECT_EQ(tirn::xcb::windowProcessId(mConn, mWindow, mPid), 4242u);
  // Of another type, the items are not handed out.
  EXPECT_TRUE(tirn::xcb::readCardinals(mConn, mWindow, mList, XCB_ATOM_CARDINAL).empty());
  // No process id: none published, 0, no window, or a window that is gone.
  EXPECT_EQ(tirn::xcb::windowProcessId(mConn, mRoot, mPid), std::nullopt);
  // A published id of 0 counts as no process id.
  setItems(mPid, XCB_ATOM_CARDINAL, {0});
  EXPECT_EQ(tirn::xcb::windowProcessId(mConn, mWindow, mPid), std::nullopt);
  EXPECT_EQ(tirn::xcb::windowProcessId(mConn, XCB_NONE, mPid), std::nullopt);
  // The valid id is restored first, so the nullopt after the destroy can come only from the window
  // being gone.
  setItems(mPid, XCB_ATOM_CARDINAL, {4242});
  xcb_destroy_window(mConn, mWindow);
  EXPECT_EQ(tirn::xcb::windowProcessId(mConn, mWindow, mPid), std::nullopt);
  EXPECT_TRUE(tirn::xcb::readWindows(mConn, mWindow, mList).empty());
}

TEST_F(XcbProperties, CardinalsOfAReplyAlreadyReceived) {
  setItems(mPid, XCB_ATOM_CARDINAL, {1, 2, 3, 4});
  // The length is counted in 32-bit units, so 4 covers all four items.
  const auto cookie = xcb_get_property(mConn, 0, mWindow, mPid, XCB_ATOM_CARDINAL, 0, 4);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(mConn, cookie, nullptr));
  EXPECT_EQ(tirn::xcb::cardinalsOf(reply.get(), XCB_ATOM_CARDINAL),
            (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(tirn::xcb::cardinalsOf(reply.get(), XCB_ATOM_ATOM).empty());
  // A null reply, as from a failed request, gives an empty list rather than a crash.
  EXPECT_TRUE(tirn::xcb::cardinalsOf(nullptr, XCB_ATOM_CARDINAL).empty());
}

} // namespace
