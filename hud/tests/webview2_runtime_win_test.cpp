// The WebView2 environment as start-up waits for it, with a stand-in for the
// loader's CreateCoreWebView2EnvironmentWithOptions (Wine has no WebView2
// runtime): how the hardened environment's wait ends, the fallback to the
// usual environment, and the WM_QUIT taken during the wait.
#include <gtest/gtest.h>

#include "shell/webview2/runtime.hpp"

#include <tirn/error.hpp>

#include <windows.h>

#include <string>
#include <vector>

namespace tirnhud::webview2 {
namespace {

// An environment object that only has to exist.
class FakeEnvironment final : public ComObject<ICoreWebView2Environment> {
public:
  FakeEnvironment() : ComObject({IID_ICoreWebView2Environment}) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream *, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse **) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler *, EventRegistrationToken *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
};

// How the stand-in runtime treats the first (hardened) request; the second
// (usual) one always answers with an environment, from a timer as the real
// runtime answers from the thread's messages.
enum class First { PostQuit, DropHandler, FailAtOnce };

struct Stub {
  First first = First::PostQuit;
  int calls = 0;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> answerLater;
};
Stub gStub; // UI thread (the test's)

void CALLBACK answerNow(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto handler = std::move(gStub.answerLater);
  ComPtr<ICoreWebView2Environment> env =
      ComPtr<ICoreWebView2Environment>::adopt(new FakeEnvironment);
  if (handler)
    handler->Invoke(S_OK, env.get());
}

HRESULT STDAPICALLTYPE stubCreate(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions *,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler *h) {
  if (++gStub.calls == 1) {
    switch (gStub.first) {
    case First::PostQuit:
      gStub.held = h; // never answered within the wait
      PostQuitMessage(7);
      return S_OK;
    case First::DropHandler:
      return S_OK; // the handler goes without an answer
    case First::FailAtOnce:
      return E_ACCESSDENIED;
    }
  }
  gStub.answerLater = h;
  SetTimer(nullptr, 0, 20, &answerNow);
  return S_OK;
}

struct Case {
  const char *name;
  First first;
  const char *reason; // in the fall-back warning
  bool quitHeld;
};

class EnvironmentWait : public ::testing::TestWithParam<Case> {};

TEST_P(EnvironmentWait, FallsBackToTheUsualEnvironment) {
  const Case &c = GetParam();
  gStub = Stub{};
  gStub.first = c.first;
  std::vector<std::pair<Severity, std::string>> lines;
  {
    Runtime runtime(&stubCreate);
    auto made = runtime.createEnvironment(std::nullopt, [&](Severity s, std::string_view t) {
      lines.emplace_back(s, std::string(t));
    });
    // The usual environment, asked for once more, is the one in use.
    EXPECT_EQ(gStub.calls, 2);
    EXPECT_TRUE(made.environment);
    EXPECT_FALSE(made.custom);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "webview2: creating hardened environment");
    EXPECT_EQ(lines[1].first, Severity::Warn);
    const std::string warning = lines[1].second;
    EXPECT_EQ(warning.rfind("webview2: hardened environment unavailable, falling back (", 0), 0u)
        << warning;
    EXPECT_NE(warning.find(std::string(c.reason) + ")"), std::string::npos) << warning;

    // The WM_QUIT is not lost: it reaches the loop once creation is over.
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    runtime.releaseHeldQuit();
    const bool quit = PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    EXPECT_EQ(quit, c.quitHeld);
    if (quit) {
      EXPECT_EQ(msg.wParam, 7u);
    }
  }
  gStub = Stub{};
}

INSTANTIATE_TEST_SUITE_P(
    WaitEnds, EnvironmentWait,
    ::testing::Values(Case{"Quit", First::PostQuit, "received WM_QUIT while waiting", true},
                      Case{"Dropped", First::DropHandler,
                           "WebView2 environment handler was dropped", false},
                      Case{"Refused", First::FailAtOnce, "(0x80070005", false}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace
} // namespace tirnhud::webview2
