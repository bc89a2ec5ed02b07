// The child the test-support tests start. Its first argument says what to do:
//   exit N        exit with code N
//   args ...      print each further argument on a line of its own
//   env NAME...   print each variable's value, or "<unset>"
//   cwd           print the working folder
//   streams FILE  write to FILE which standard streams it was given, as
//                 "in:open out:none err:open" (it may have none to print on)
//   echo          copy standard input to standard output, then say "done"
//                 on standard error
//   hang          sleep (up to ten minutes)
//   spawn-hang    start a grandchild that hangs, print its process id, hang
#include "tirn/testing/child_process.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace {

// Long enough that only a kill ends it, short enough that a leak ends too.
constexpr auto kHangTime = std::chrono::minutes(10);

int hang() {
  std::this_thread::sleep_for(kHangTime);
  return 0;
}

#ifdef _WIN32
bool hasStream(int index) {
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  const HANDLE handle = GetStdHandle(ids[index]);
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}
#else
bool hasStream(int index) {
  return ::fcntl(index, F_GETFD) != -1;
}
#endif

// The streams are looked at before the report is opened, which may take the
// lowest free descriptor.
int reportStreams(const char *path) {
  const char *names[] = {"in", "out", "err"};
  std::string line;
  for (int i = 0; i < 3; ++i)
    line += std::string(i ? " " : "") + names[i] + ':' + (hasStream(i) ? "open" : "none");
  std::ofstream report(path, std::ios::binary);
  report << line << '\n';
  return report ? 0 : 3;
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc > 2)
    return std::atoi(argv[2]);
  if (mode == "args") {
    for (int i = 2; i < argc; ++i)
      std::cout << argv[i] << '\n';
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char *value = std::getenv(argv[i]);
      std::cout << (value ? value : "<unset>") << '\n';
    }
    return 0;
  }
  if (mode == "cwd") {
    std::cout << std::filesystem::current_path().string() << '\n';
    return 0;
  }
  if (mode == "echo") {
    std::cout << std::cin.rdbuf() << std::flush;
    std::cerr << "done\n";
    return 0;
  }
  if (mode == "streams" && argc > 2)
    return reportStreams(argv[2]);
  if (mode == "hang")
    return hang();
  if (mode == "spawn-hang") {
    tirn::testing::ChildProcess grandchild(
        tirn::testing::ChildOptions{{tirn::testing::thisProgram().string(), "hang"}});
    std::cout << grandchild.pid() << std::endl;
    return hang();
  }
  std::cerr << "unknown mode: " << mode << '\n';
  return 2;
}
