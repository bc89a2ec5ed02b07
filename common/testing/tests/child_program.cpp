// The child the test-support tests start. Its first argument says what to do:
//   exit N        exit with code N
//   args ...      print each further argument on a line of its own
//   env NAME...   print each variable's value, or "<unset>"
//   cwd           print the working folder
//   echo          copy standard input to standard output, then say "done"
//                 on standard error
//   hang          sleep (up to ten minutes)
//   spawn-hang    start a grandchild that hangs, print its process id, hang
#include "tirn/testing/child_process.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Long enough that only a kill ends it, short enough that a leak ends too.
constexpr auto kHangTime = std::chrono::minutes(10);

int hang() {
  std::this_thread::sleep_for(kHangTime);
  return 0;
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
