/*
 * Makes temporary paths and folders. uniqueTempPath builds a name under the system temp folder
 * from a random number, a clock value and a process-wide counter. TempDir retries such names until
 * create_directory makes a new folder, and removes that folder with all its contents on
 * destruction.
 */
#include "tirn/testing/temp_dir.hpp"

#include <tirn/error.hpp>

#include <atomic>
#include <chrono>
#include <random>
#include <string>

namespace tirn::testing {

namespace fs = std::filesystem;

namespace {
// Tries at names nobody uses; a clash with another process is rare.
constexpr int kNameAttempts = 100;
} // namespace

fs::path uniqueTempPath(std::string_view prefix, std::string_view suffix) {
  // The atomic counter keeps names from two calls in the same process apart, even when the random
  // and clock parts repeat.
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return fs::temp_directory_path() /
         (std::string(prefix) + "-" + std::to_string(seed()) + "-" +
          std::to_string(stamp % 100000) + "-" + std::to_string(counter++) + std::string(suffix));
}

TempDir::TempDir(std::string_view prefix) {
  for (int i = 0; i < kNameAttempts && mPath.empty(); ++i) {
    const fs::path candidate = uniqueTempPath(prefix, "");
    // create_directory returns false when the path already exists, so a clash just moves on to the
    // next name.
    if (fs::create_directory(candidate))
      mPath = candidate;
  }
  if (mPath.empty())
    throw Error("cannot create a temporary folder", {std::string(prefix)});
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error code form keeps the destructor from throwing when removal fails.
  fs::remove_all(mPath, ignored);
}

} // namespace tirn::testing
