// The owning process of a window on Windows (run under Wine here): a window
// of this process, a destroyed one, and handles that name no window.
#include "audio/window_process.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

std::uint64_t handleOf(HWND window) {
  return static_cast<std::uint64_t>(reinterpret_cast<ULONG_PTR>(window));
}

TEST(WindowProcessWin, OwningProcessOfExistingWindowsOnly) {
  HWND window = CreateWindowExW(0, L"STATIC", L"tirn window lookup", WS_OVERLAPPED, 0, 0, 100, 100,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(tirncap::audio::windowProcessId(handleOf(window)),
            static_cast<std::uint32_t>(GetCurrentProcessId()));

  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_EQ(tirncap::audio::windowProcessId(handleOf(window)), std::nullopt);
  EXPECT_EQ(tirncap::audio::windowProcessId(0), std::nullopt);
  EXPECT_EQ(tirncap::audio::windowProcessId(0x7ffffff0), std::nullopt);
}

} // namespace
