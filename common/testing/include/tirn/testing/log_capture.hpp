// Captures what a logger writes for the scope of a test, in a temporary file
// of its own. The logger is pointed at the file by `attach` and back by
// `detach`; the text is read through a separate handle, so reading never
// moves the writer's position.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tirn::testing {

class LogCapture {
public:
  using Attach = std::function<void(std::FILE *stream)>;
  // Throws tirn::Error when the file cannot be created.
  LogCapture(Attach attach, std::function<void()> detach);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // Everything written so far.
  std::string text() const;
  // Complete lines written so far.
  std::vector<std::string> lines() const;
  bool contains(std::string_view needle) const;

private:
  std::filesystem::path mPath;
  std::FILE *mFile = nullptr;
  std::function<void()> mDetach;
};

} // namespace tirn::testing
