#pragma once

namespace tirn::testing {

// RUN_ALL_TESTS() for the suite's GoogleTest programs, which also fails the
// run when the filter (GTEST_FILTER, --gtest_filter) or the build left no
// test to run, or every test that ran skipped itself: a test renamed under
// a filter that names it must not pass as "0 tests, all passed". Listing
// the tests (--gtest_list_tests) is not a run. Call it after
// ::testing::InitGoogleTest, from the main thread.
int runAllTests();

} // namespace tirn::testing
