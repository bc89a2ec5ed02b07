// The start-up warm-up: the plugins the WebRTC side needs and the DTLS
// certificate are prepared on the pool's threads, and the switch turns that
// off. Plugin loading is process-wide, so each case runs in a child process.
#include "pipeline/warmup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <asio/thread_pool.hpp>
#include <gst/gst.h>

namespace tirncap::pipeline {
namespace {

bool loaded(const char *name) {
  GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), name);
  if (plugin == nullptr) {
    return false;
  }
  bool result = gst_plugin_is_loaded(plugin);
  gst_object_unref(plugin);
  return result;
}

// Exit code: bit 0 set when the certificate's plugin was loaded, bit 1 when
// the WebRTC plugins were.
[[noreturn]] void warmUpAndReport(const char *setting) {
  if (setting != nullptr) {
    setenv(kWarmupVariable, setting, 1);
  } else {
    unsetenv(kWarmupVariable);
  }
  gst_init(nullptr, nullptr);
  bool before = loaded("dtls") || loaded("webrtc") || loaded("nice") || loaded("srtp");
  asio::thread_pool pool(2);
  warmUp(pool);
  pool.join();
  int code =
      (loaded("dtls") ? 1 : 0) | (loaded("webrtc") && loaded("nice") && loaded("srtp") ? 2 : 0);
  std::_Exit(before ? 100 : code);
}

TEST(WarmUp, PreparesCertificateAndWebrtcPluginsUnlessSwitchedOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // (setting of the switch, expected exit code)
  const std::pair<const char *, int> cases[] = {
      {nullptr, 3},
      {"1", 3},
      {"0", 0},
  };
  for (const auto &[setting, expected] : cases) {
    EXPECT_EXIT(warmUpAndReport(setting), testing::ExitedWithCode(expected), "")
        << (setting != nullptr ? setting : "(unset)");
  }
}

} // namespace
} // namespace tirncap::pipeline
