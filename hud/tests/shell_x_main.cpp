// Entry point of the tests that need a real X server: the binary re-runs
// itself under a private Xvfb with openbox (EWMH window manager) and
// xcompmgr (compositing, so transparency is real), then runs GoogleTest.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell_test_support.hpp"

int main(int argc, char **argv) {
  if (const char *spec = std::getenv("TIRN_TEST_HOLD_KEY"))
    return tirnhud::test::holdKeyMain(spec);
  if (!std::getenv("TIRN_TEST_UNDER_XVFB")) {
    setenv("TIRN_TEST_UNDER_XVFB", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1); // no accessibility bus in tests
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
      return 2;
    std::vector<std::string> args = {TIRN_WITH_XVFB, "--wm", "--compositor", "--", self};
    for (int i = 1; i < argc; ++i)
      args.emplace_back(argv[i]);
    std::vector<char *> raw;
    for (auto &a : args)
      raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    perror("exec with-xvfb.sh");
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
