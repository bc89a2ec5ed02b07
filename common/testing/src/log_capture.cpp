#include "tirn/testing/log_capture.hpp"

#include "tirn/testing/child_process.hpp"

#include <tirn/error.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

namespace tirn::testing {

namespace fs = std::filesystem;

namespace {
// Tries at names nobody uses; a clash with another process is rare.
constexpr int kNameAttempts = 100;

fs::path uniquePath(std::string_view prefix, const char *suffix) {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return fs::temp_directory_path() /
         (std::string(prefix) + "-" + std::to_string(seed()) + "-" +
          std::to_string(stamp % 100000) + "-" + std::to_string(counter++) + suffix);
}
} // namespace

LogCapture::LogCapture(Attach attach, std::function<void()> detach) : mDetach(std::move(detach)) {
  for (int i = 0; i < kNameAttempts && !mFile; ++i) {
    mPath = uniquePath("tirn-log", ".txt");
    if (!fs::exists(mPath))
      mFile = std::fopen(mPath.string().c_str(), "w");
  }
  if (!mFile)
    throw Error("cannot create a log capture file", {mPath.string()});
  attach(mFile);
}

LogCapture::~LogCapture() {
  mDetach();
  std::fclose(mFile);
  std::error_code ignored;
  fs::remove(mPath, ignored);
}

std::string LogCapture::text() const {
  std::fflush(mFile);
  std::ifstream in(mPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> LogCapture::lines() const {
  return splitLines(text());
}

bool LogCapture::contains(std::string_view needle) const {
  return text().find(needle) != std::string::npos;
}

TempDir::TempDir(std::string_view prefix) {
  for (int i = 0; i < kNameAttempts && mPath.empty(); ++i) {
    const fs::path candidate = uniquePath(prefix, "");
    if (fs::create_directory(candidate))
      mPath = candidate;
  }
  if (mPath.empty())
    throw Error("cannot create a temporary folder", {std::string(prefix)});
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(mPath, ignored);
}

} // namespace tirn::testing
