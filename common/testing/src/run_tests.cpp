/*
 * Runs every GoogleTest test and turns a run in which no test reached a pass or fail verdict into
 * a failure, explaining why on stderr. A run that only lists tests is left alone.
 */
#include <tirn/testing/run_tests.hpp>

#include <gtest/gtest.h>

#include <cstdio>

namespace tirn::testing {

int runAllTests() {
  const int result = RUN_ALL_TESTS();
  if (GTEST_FLAG_GET(list_tests))
    return result;
  const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
  const int ranToAVerdict = unit.successful_test_count() + unit.failed_test_count();
  // Skipped tests are not counted, so a run where every selected test was skipped also returns 1.
  if (ranToAVerdict > 0)
    return result;
  std::fprintf(stderr,
               "no test ran (filter \"%s\": %d selected, %d skipped): a renamed test or a "
               "filter that matches nothing\n",
               GTEST_FLAG_GET(filter).c_str(), unit.test_to_run_count(), unit.skipped_test_count());
  return 1;
}

} // namespace tirn::testing
