/*
 * Checks two test helpers. LogCapture is built from an attach callback that is handed a FILE* to
 * write to and a detach callback; the test expects attach during construction and detach when the
 * capture leaves scope. TempDir gives each instance its own folder and removes it recursively at
 * the end of scope.
 */
#include "tirn/testing/log_capture.hpp"
#include "tirn/testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tirn::testing {
namespace {

TEST(LogCapture, CollectsWhatTheLoggerWritesUntilTheEnd) {
  std::FILE *logger = nullptr;
  std::filesystem::path path;
  {
    // The two lambdas record the stream in `logger` and clear it again, so the state of `logger`
    // shows whether each callback has run.
    LogCapture capture([&](std::FILE *stream) { logger = stream; }, [&] { logger = nullptr; });
    ASSERT_NE(logger, nullptr);
    std::fputs("first line\nsecond", logger);
    EXPECT_EQ(capture.text(), "first line\nsecond");
    // Reading does not move the writer.
    std::fputs(" line\n", logger);
    // "second" had no newline after the first write; lines() shows the same entry once " line\n"
    // has completed it.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first line", "second line"}));
    EXPECT_TRUE(capture.contains("second line"));
    EXPECT_FALSE(capture.contains("third"));
  }
  // Null again only if the detach callback ran when the capture was destroyed.
  EXPECT_EQ(logger, nullptr);
}

TEST(TempDir, IsOwnAndRemovedWithItsContents) {
  std::filesystem::path kept;
  {
    // The same prefix twice must still give two distinct folders.
    TempDir one("tirn-tempdir-test"), two("tirn-tempdir-test");
    EXPECT_NE(one.path(), two.path());
    ASSERT_TRUE(std::filesystem::is_directory(one.path()));
    std::filesystem::create_directories(one.path() / "inner");
    std::FILE *f = std::fopen((one.path() / "inner" / "file").string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    kept = one.path();
  }
  // The nested "inner/file" was still there when `one` was destroyed, so this only holds if
  // removal takes the contents too.
  EXPECT_FALSE(std::filesystem::exists(kept));
}

} // namespace
} // namespace tirn::testing
