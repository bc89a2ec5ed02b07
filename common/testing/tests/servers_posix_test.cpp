// The private PulseAudio and X servers: they come up, they answer, they go,
// and a server that fails is an error rather than a hang.
#include "tirn/testing/log_capture.hpp"
#include "tirn/testing/pulse_server.hpp"
#include "tirn/testing/temp_dir.hpp"
#include "tirn/testing/xvfb.hpp"

#include <tirn/error.hpp>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros clash with it.
#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tirn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server's folder is read from its client environment inside the scope, so that the test can
// check it is gone after the server is destroyed.
TEST(PulseServer, AnswersAndIsRemovedAtTheEnd) {
  fs::path folder;
  {
    PulseServer server;
    EXPECT_TRUE(server.running());
    EXPECT_FALSE(server.sink().empty());
    const auto &env = server.clientEnv();
    // report() is streamed only on failure, to show why the client variables are missing.
    ASSERT_TRUE(env.count("PULSE_SERVER")) << server.report();
    folder = env.at("TIRN_PULSE_DIR");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(server.pactl({"get-default-sink"}));
    // pactl gives a falsy result for a command the server rejects, and a truthy one for a valid
    // command.
    EXPECT_FALSE(server.pactl({"no-such-command"}));
    // Not exported unless asked.
    EXPECT_EQ(std::getenv("PULSE_SERVER"), nullptr);
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(PulseServer, ExportsItsClientVariablesForItsScope) {
  {
    // With exportToProcess set, PULSE_SERVER is put into this process's environment and must equal
    // the value in clientEnv().
    PulseServer server({.exportToProcess = true});
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr);
    EXPECT_EQ(std::getenv("PULSE_SERVER"), server.clientEnv().at("PULSE_SERVER"));
  }
  // After the scope the variable must be absent again, as it was before the server started.
  EXPECT_EQ(std::getenv("PULSE_SERVER"), nullptr);
}

// A stand-in `pulseaudio` first on PATH, misbehaving in one way per row.
TEST(PulseServer, AServerThatFailsIsAnErrorNotAHang) {
  struct Case {
    const char *name;
    const char *body;
  };
  // Each row is a shell body for the fake program: one kills itself with SIGSEGV, one prints an
  // error and exits with 1, one sleeps for ten minutes.
  const Case cases[] = {
      {"crashes", "kill -SEGV $$"},
      {"exits", "echo 'E: broken on purpose' >&2; exit 1"},
      {"never answers", "exec sleep 600"},
  };
  TempDir bin("tirn-fake-pulse");
  for (const Case &c : cases) {
    const fs::path fake = bin.path() / "pulseaudio";
    // The same file is rewritten on each pass, so every row replaces the script of the row before
    // it.
    std::ofstream(fake) << "#!/bin/sh\n" << c.body << "\n";
    // owner_all includes execute permission, which the shell script needs in order to run.
    fs::permissions(fake, fs::perms::owner_all);
    PulseServerOptions options;
    // The fake folder comes first on PATH, so it is found before any real pulseaudio.
    options.env["PATH"] = bin.path().string() + ":" + std::getenv("PATH");
    try {
      PulseServer server(options);
      ADD_FAILURE() << c.name << ": a server was reported up";
    } catch (const tirn::Error &e) {
      EXPECT_EQ(e.message(), "the PulseAudio test server did not start") << c.name;
      // The test expects the error chain to contain "exit code 1" for every row, the crash and the
      // sleeper included.
      EXPECT_NE(e.chain().find("exit code 1"), std::string::npos) << c.name << ": " << e.chain();
    }
  }
}

// Two servers at once, each on its own display; each must accept an Xlib connection whose default
// screen is 1920 pixels wide.
TEST(Xvfb, OwnDisplayThatAcceptsConnections) {
  Xvfb one, two;
  EXPECT_NE(one.display(), two.display());
  for (const Xvfb *server : {&one, &two}) {
    Display *display = XOpenDisplay(server->display().c_str());
    ASSERT_NE(display, nullptr) << server->display();
    EXPECT_EQ(DisplayWidth(display, DefaultScreen(display)), 1920);
    XCloseDisplay(display);
  }
}

} // namespace
} // namespace tirn::testing
