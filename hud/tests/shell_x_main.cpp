// Entry point of the tests that need a real X server (registered with the
// X11 option, so CTest starts them under their own Xvfb with openbox and
// xcompmgr). The same binary doubles as the key-holding helper some tests
// start as a second X client.
#include <tirn/testing/run_tests.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell_test_support.hpp"

int main(int argc, char **argv) {
  if (const char *spec = std::getenv("TIRN_TEST_HOLD_KEY"))
    return tirnhud::test::holdKeyMain(spec);
  testing::InitGoogleTest(&argc, argv);
  return tirn::testing::runAllTests();
}
