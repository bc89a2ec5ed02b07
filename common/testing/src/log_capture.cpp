/*
 * Gives code a fresh temporary file to log into and reads it back. The constructor creates the
 * file and hands its FILE* to attach. The destructor calls detach before closing and deleting the
 * file, so the logger stops writing first. text() flushes and then rereads the whole file on each
 * call, so lines() and contains() see everything written so far.
 */
#include "tirn/testing/log_capture.hpp"

#include "tirn/testing/child_process.hpp"
#include "tirn/testing/temp_dir.hpp"

#include <tirn/error.hpp>

#include <fstream>
#include <iterator>

namespace tirn::testing {

namespace fs = std::filesystem;

namespace {
// Tries at names nobody uses; a clash with another process is rare.
constexpr int kNameAttempts = 100;

} // namespace

LogCapture::LogCapture(Attach attach, std::function<void()> detach) : mDetach(std::move(detach)) {
  // Names that already exist are skipped, because "wb" would silently truncate another file of the
  // same name. The loop ends on the first file that opens.
  for (int i = 0; i < kNameAttempts && !mFile; ++i) {
    mPath = uniqueTempPath("tirn-log", ".txt");
    if (!fs::exists(mPath))
      mFile = std::fopen(mPath.string().c_str(), "wb"); // bytes as written: no line-end translation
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

} // namespace tirn::testing
