// The entry point of the suite's GoogleTest programs (instead of gtest_main).
#include <tirn/testing/run_tests.hpp>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return tirn::testing::runAllTests();
}
