/*
 * Checks tirn::Error. context() puts an outer message over an existing error, whether a
 * tirn::Error or a standard exception. chain() joins every message, outermost first, with ": ",
 * and what() gives the same text. report() prints the top message alone, then "Caused by:" with
 * one unnumbered cause, or causes numbered from 0 when there are several.
 */
#include "tirn/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Error, ContextChainsMessagesOutermostFirst) {
  const tirn::Error inner("Failed to create d3d11convert", {"no such element"});
  const auto mid = tirn::Error::context("Failed to build video source branch", inner);
  const auto outer = tirn::Error::context("Failed to create GStreamer pipeline", mid);

  EXPECT_EQ(outer.message(), "Failed to create GStreamer pipeline");
  // Three causes: the two context messages and the inner error's own message; the inner cause list
  // is counted in the chain but not in this size.
  ASSERT_EQ(outer.causes().size(), 3U);
  EXPECT_EQ(outer.chain(), "Failed to create GStreamer pipeline: Failed to build video source "
                           "branch: Failed to create d3d11convert: no such element");
  EXPECT_STREQ(outer.what(), outer.chain().c_str());
}

TEST(Error, ContextOfForeignExceptionKeepsItsText) {
  // A non-tirn exception is kept only as its what() text.
  const auto err = tirn::Error::context("outer", std::runtime_error("inner text"));
  EXPECT_EQ(err.chain(), "outer: inner text");
}

TEST(Error, ReportLayout) {
  struct Case {
    tirn::Error error;
    const char *expected;
  };
  const Case cases[] = {
      {tirn::Error("alone"), "Error: alone\n"},
      {tirn::Error("top", {"one"}), "Error: top\n\nCaused by:\n    one\n"},
      {tirn::Error("top", {"one", "two"}), "Error: top\n\nCaused by:\n    0: one\n    1: two\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.error.report(), c.expected);
  }
}

} // namespace
