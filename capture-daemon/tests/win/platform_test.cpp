// The Windows platform layer against real user32 and DXGI (run under Wine
// with an X server): monitors, windows this test creates, the size lookup
// and the adapter list.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/adapters.hpp"
#include "capture/sources.hpp"
#include "capture/utf16.hpp"

namespace {

using namespace tirncap::capture;

// Well-formed text, including a surrogate pair, converts directly. Each unpaired surrogate,
// whether high, low or at the very end, becomes the three-byte replacement sequence, and the
// following character is kept.
TEST(Utf16, ConvertsAndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"Notepad", "Notepad"},
      {u"caf\u00e9 \u2014 \u6e2c\u8a66", "caf\xc3\xa9 \xe2\x80\x94 \xe6\xb8\xac\xe8\xa9\xa6"},
      {u"\U0001F3AE game", "\xf0\x9f\x8e\xae game"},
      {std::u16string(u"a") + char16_t(0xD83C) + u"b", "a\xef\xbf\xbd"
                                                       "b"},      // lone high
      {std::u16string(u"a") + char16_t(0xDFAE), "a\xef\xbf\xbd"}, // lone low
      {std::u16string(u"x") + char16_t(0xD83C), "x\xef\xbf\xbd"}, // high at the end
      {std::u16string(u"DISPLAY1\0junk", 13), "DISPLAY1"},        // up to the NUL
  };
  for (const auto &c : cases) {
    EXPECT_EQ(utf16ToUtf8(c.in), c.out);
  }
}

// Plain default handling, so the test windows behave like ordinary application windows.
LRESULT CALLBACK plainProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  return DefWindowProcW(hwnd, msg, w, l);
}

class Win32Sources : public ::testing::Test {
protected:
  // The class is registered once for the whole suite, and every window made by create uses it.
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = plainProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TirnSourcesTest";
    RegisterClassW(&wc);
  }

  // Destroys every window a test created. A test that destroys one itself must remove it from
  // mWindows first, as TopmostOrderAndSizeOfClosedWindows does.
  void TearDown() override {
    for (HWND w : mWindows) {
      DestroyWindow(w);
    }
  }

  // Windows are shown without activation so focus does not move between tests, and messages are
  // pumped so the window's state is settled before listSources looks at it.
  HWND create(const std::wstring &title, DWORD style = WS_OVERLAPPEDWINDOW, DWORD exStyle = 0,
              int width = 400, int height = 300, bool show = true) {
    HWND w = CreateWindowExW(exStyle, L"TirnSourcesTest", title.c_str(), style, 50, 60, width,
                             height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(w, nullptr);
    mWindows.push_back(w);
    if (show) {
      ShowWindow(w, SW_SHOWNOACTIVATE);
    }
    pump();
    return w;
  }

  // Drains at most 200 queued messages, so a steady stream of messages cannot keep the test from
  // going on.
  static void pump() {
    MSG msg;
    for (int i = 0; i < 200 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      DispatchMessageW(&msg);
    }
  }

  // The handle as an integer, the same form listSources uses for SourceEntry::id.
  static std::uint64_t id(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }

  // Returns nullptr when no entry has the handle, which is how the tests check that a window is
  // left out.
  static const SourceEntry *find(const std::vector<SourceEntry> &entries, std::uint64_t handle) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const SourceEntry &e) { return e.id == handle; });
    return it == entries.end() ? nullptr : &*it;
  }

  std::vector<HWND> mWindows;
};

// Assumes the listing puts all monitors first, so the first SM_CMONITORS entries are checked as
// monitors.
TEST_F(Win32Sources, MonitorsComeFirstWithTheirDeviceNames) {
  const auto entries = listSources();
  std::printf("sources: %s\n", toListing(entries).dump().c_str()); // for the run's log
  const auto monitors = std::count_if(entries.begin(), entries.end(), [](const SourceEntry &e) {
    return e.type == SourceType::Monitor;
  });
  ASSERT_EQ(monitors, GetSystemMetrics(SM_CMONITORS));
  for (long i = 0; i < monitors; ++i) {
    const auto &m = entries[static_cast<std::size_t>(i)];
    EXPECT_EQ(m.type, SourceType::Monitor) << "monitors precede windows";
    EXPECT_NE(m.id, 0u);
    EXPECT_GT(m.width, 0u);
    // "Monitor: \\.\DISPLAY1 (1280x800)"
    const auto suffix = " (" + std::to_string(m.width) + "x" + std::to_string(m.height) + ")";
    // rfind at position 0 returns 0 only when the name starts with the prefix.
    EXPECT_EQ(m.name.rfind("Monitor: \\\\.\\DISPLAY", 0), 0u) << m.name;
    EXPECT_EQ(m.name.substr(m.name.size() - suffix.size()), suffix) << m.name;
  }

  // The primary monitor sits at the origin and answers for handle 0.
  const POINT origin{0, 0};
  HMONITOR primary = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  const auto *entry = find(entries, reinterpret_cast<std::uintptr_t>(primary));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->x, 0);
  EXPECT_EQ(entry->y, 0);
  EXPECT_EQ(entry->width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(entry->height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
  // With false the handle is looked up as a monitor. Handle 0 means the primary monitor, and 12345
  // is no monitor, so it gives nullopt.
  EXPECT_EQ(sourceSize(0, false), (Size{entry->width, entry->height}));
  EXPECT_EQ(sourceSize(entry->id, false), (Size{entry->width, entry->height}));
  EXPECT_EQ(sourceSize(12345, false), std::nullopt);
}

// Untitled, tool, disabled, hidden and child windows must be left out, while minimized and owned
// windows stay in.
TEST_F(Win32Sources, ListsOnlyShareableTopLevelWindows) {
  const HWND plain = create(L"Tirn plain window", WS_OVERLAPPEDWINDOW, 0, 420, 310);
  const HWND untitled = create(L"");
  const HWND tool = create(L"Tirn palette", WS_OVERLAPPEDWINDOW, WS_EX_TOOLWINDOW);
  const HWND disabled = create(L"Tirn disabled", WS_OVERLAPPEDWINDOW | WS_DISABLED);
  const HWND hidden = create(L"Tirn hidden", WS_OVERLAPPEDWINDOW, 0, 400, 300, false);
  const HWND minimized = create(L"Tirn minimized");
  ShowWindow(minimized, SW_SHOWMINNOACTIVE);
  const HWND owned =
      CreateWindowExW(0, L"TirnSourcesTest", L"Tirn owned dialog", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                      0, 0, 200, 100, plain, nullptr, GetModuleHandleW(nullptr), nullptr);
  mWindows.push_back(owned);
  const HWND child = CreateWindowExW(0, L"TirnSourcesTest", L"Tirn child", WS_CHILD | WS_VISIBLE, 0,
                                     0, 50, 50, plain, nullptr, GetModuleHandleW(nullptr), nullptr);
  // A lone high surrogate in the title must come out in the name as the replacement sequence.
  const std::wstring lone = std::wstring(L"Tirn lone ") + wchar_t(0xD800) + L"!";
  const HWND surrogate = create(lone);
  pump();

  const auto entries = listSources();
  const auto *p = find(entries, id(plain));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "Window: Tirn plain window");
  EXPECT_EQ(p->type, SourceType::Window);
  RECT rect;
  ASSERT_TRUE(GetWindowRect(plain, &rect));
  EXPECT_EQ(p->x, rect.left);
  EXPECT_EQ(p->y, rect.top);
  // The sizes given to CreateWindowExW (420 by 310), so the entry reports the outer window
  // rectangle.
  EXPECT_EQ(p->width, 420u);
  EXPECT_EQ(p->height, 310u);

  for (HWND absent : {untitled, tool, disabled, hidden, child}) {
    EXPECT_EQ(find(entries, id(absent)), nullptr) << absent;
  }
  ASSERT_NE(find(entries, id(minimized)), nullptr) << "minimized windows stay shareable";
  ASSERT_NE(find(entries, id(owned)), nullptr) << "an owned window is its own root";
  const auto *s = find(entries, id(surrogate));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name, "Window: Tirn lone \xef\xbf\xbd!");

  // Windows follow all monitors.
  const auto firstWindow = std::find_if(entries.begin(), entries.end(), [](const SourceEntry &e) {
    return e.type == SourceType::Window;
  });
  // From the first window entry on, every entry must be a window, so no monitor follows a window.
  EXPECT_TRUE(std::all_of(firstWindow, entries.end(),
                          [](const SourceEntry &e) { return e.type == SourceType::Window; }));
}

TEST_F(Win32Sources, TopmostOrderAndSizeOfClosedWindows) {
  const HWND lower = create(L"Tirn lower", WS_OVERLAPPEDWINDOW, 0, 300, 200);
  const HWND upper = create(L"Tirn upper", WS_OVERLAPPEDWINDOW, 0, 320, 240);
  // Raises upper above lower without moving, resizing or activating it, so the listing order must
  // put upper first.
  SetWindowPos(upper, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  pump();

  const auto entries = listSources();
  const auto pos = [&](HWND w) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const SourceEntry &e) { return e.id == id(w); }) -
           entries.begin();
  };
  EXPECT_LT(pos(upper), pos(lower)) << "top to bottom";

  // With true the handle is looked up as a window. The same window handle looked up as a monitor
  // gives nullopt.
  EXPECT_EQ(sourceSize(id(upper), true), (Size{320, 240}));
  EXPECT_EQ(sourceSize(id(upper), false), std::nullopt);
  DestroyWindow(upper);
  // Removed from mWindows so TearDown does not destroy it a second time.
  mWindows.erase(std::find(mWindows.begin(), mWindows.end(), upper));
  pump();
  EXPECT_EQ(sourceSize(id(upper), true), std::nullopt);
}

// Wine 8's DXGI on the test X server (Mesa's software OpenGL) offers one
// adapter, described as the card Wine picks for a Direct3D 11 capable
// renderer it does not know, without the software flag. (Real Windows lists
// each GPU and, last, "Microsoft Basic Render Driver" flagged software,
// which `probe` leaves out; the check kit shows what a machine reports.)
TEST(DxgiAdapters, WineOffersItsOneAdapterByName) {
  const std::string kWineAdapter = "NVIDIA GeForce GTX 470";
  const auto raw = enumerateAdapters();
  // Exactly one adapter comes out of enumerateAdapters, and listAdapters reduces it to its
  // description.
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].description, kWineAdapter);
  EXPECT_FALSE(raw[0].software);
  EXPECT_EQ(listAdapters(), std::vector<std::string>{kWineAdapter});
}

} // namespace
