#pragma once

#include <filesystem>
#include <string_view>

namespace tirn::testing {

// A path under the system's temporary folder that nothing used a moment ago.
std::filesystem::path uniqueTempPath(std::string_view prefix, std::string_view suffix = "");

// A folder of its own under the system's temporary folder, removed with
// everything in it at the end of the scope.
class TempDir {
public:
  explicit TempDir(std::string_view prefix = "tirn-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return mPath; }

private:
  std::filesystem::path mPath;
};

} // namespace tirn::testing
