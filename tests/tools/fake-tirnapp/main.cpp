// fake-tirnapp: a scriptable stand-in for tirnApp's HUD pipe server.
//
//   fake-tirnapp --pipe PATH --token TOKEN [--hello-protocol N | --no-hello]
//                [--no-pong] [--no-accept] [--backlog N] [--script FILE]
//
// Commands come as JSON lines from the script file, or from standard input
// when no script is given; one object per line, run in order:
//   {"op":"send","frame":{...},"conn":N}   send a frame (conn optional)
//   {"op":"raw","data":"..."}             send bytes as they are
//   {"op":"flood","frame":{...},"count":N}
//   {"op":"wait","t":"ready","timeoutMs":N} wait for a client frame of type t
//   {"op":"waitConnected","timeoutMs":N}  wait for a client to connect
//   {"op":"sleep","ms":N}
//   {"op":"close"}  {"op":"closeAll"}  {"op":"stopListening"}  {"op":"listen"}
//   {"op":"accept"} {"op":"pong","on":B}  {"op":"reading","on":B}
//   {"op":"hello","protocol":N|null}      protocol of later hellos
//   {"op":"exit","code":N}
// Every event is printed on standard output as one JSON line: what clients
// write ("frame", with the auth token redacted), "accepted", "closed",
// "bad_line", "auth_rejected", and the outcome of waits ("waited"). After the
// last command the server keeps serving until it gets SIGINT or SIGTERM.
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <CLI/CLI.hpp>

#include "tirn/fake_tirnapp.hpp"

using tirn::testing::FakeRecord;
using tirn::testing::FakeTirnApp;
using tirn::testing::Json;

namespace {

std::mutex gOutMutex;

void print(const Json &line) {
  std::lock_guard lock(gOutMutex);
  std::cout << line.dump() << std::endl;
}

std::chrono::milliseconds timeoutOf(const Json &cmd) {
  return std::chrono::milliseconds(cmd.value("timeoutMs", 10000));
}

// Runs one command; answers an exit code to end with, or -1 to go on.
int runCommand(FakeTirnApp &app, const Json &cmd, std::size_t &waitFrom) {
  const std::string op = cmd.value("op", std::string());
  const std::uint64_t conn = cmd.value("conn", std::uint64_t{0});
  if (op == "send") {
    if (!app.send(cmd.at("frame"), conn))
      print({{"event", "error"}, {"message", "no open connection to send to"}});
  } else if (op == "raw") {
    if (!app.sendRaw(cmd.at("data").get<std::string>(), conn))
      print({{"event", "error"}, {"message", "no open connection to send to"}});
  } else if (op == "flood") {
    const auto count = cmd.value("count", 1000);
    const std::string line = cmd.at("frame").dump() + "\n";
    std::string batch;
    for (int i = 0; i < count; ++i)
      batch += line;
    app.sendRaw(batch, conn);
  } else if (op == "wait" || op == "waitConnected") {
    const std::string t = cmd.value("t", std::string());
    auto index = app.waitFor(
        [&](const FakeRecord &r) {
          if (op == "waitConnected")
            return r.kind == FakeRecord::Kind::Accepted;
          return r.kind == FakeRecord::Kind::Frame && r.frame.value("t", std::string()) == t;
        },
        timeoutOf(cmd), waitFrom);
    if (index)
      waitFrom = *index + 1;
    print({{"event", "waited"}, {"op", op}, {"t", t}, {"ok", index.has_value()}});
    if (!index && cmd.value("required", false))
      return 1;
  } else if (op == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(cmd.value("ms", 0)));
  } else if (op == "close") {
    app.close(conn);
  } else if (op == "closeAll") {
    app.closeAll();
  } else if (op == "stopListening") {
    app.stopListening();
  } else if (op == "listen") {
    app.listen();
  } else if (op == "accept") {
    app.startAccepting();
  } else if (op == "pong") {
    app.setAutoPong(cmd.value("on", true));
  } else if (op == "reading") {
    app.setReading(cmd.value("on", true));
  } else if (op == "hello") {
    const Json &p = cmd.contains("protocol") ? cmd.at("protocol") : Json();
    app.setHelloProtocol(p.is_number_unsigned() ? std::optional(p.get<std::uint64_t>())
                                                : std::nullopt);
  } else if (op == "exit") {
    return cmd.value("code", 0);
  } else {
    print({{"event", "error"}, {"message", "unknown op " + op}});
  }
  return -1;
}

int runScript(FakeTirnApp &app, std::istream &in) {
  std::string line;
  std::size_t waitFrom = 0;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#')
      continue;
    Json cmd = Json::parse(line, nullptr, false);
    if (cmd.is_discarded() || !cmd.is_object()) {
      print({{"event", "error"}, {"message", "not a command: " + line}});
      continue;
    }
    try {
      if (int code = runCommand(app, cmd, waitFrom); code >= 0)
        return code;
    } catch (const std::exception &e) {
      print({{"event", "error"}, {"message", e.what()}});
    }
  }
  return -1;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App cli{"Stand-in for tirnApp's HUD pipe server"};
  tirn::testing::FakeTirnAppOptions options;
  std::optional<std::uint64_t> helloProtocol = 1;
  bool noHello = false, noPong = false, noAccept = false;
  std::string script;
  cli.add_option("--pipe", options.path, "socket path the HUD connects to")->required();
  cli.add_option("--token", options.token, "token the HUD must present")->required();
  cli.add_option("--hello-protocol", helloProtocol, "protocol number of the hello");
  cli.add_flag("--no-hello", noHello, "send no hello after the auth");
  cli.add_flag("--no-pong", noPong, "do not answer pings");
  cli.add_flag("--no-accept", noAccept, "listen but accept nobody (until an accept command)");
  cli.add_option("--backlog", options.backlog, "listen backlog");
  cli.add_option("--script", script, "file of JSON-line commands (default: standard input)");
  CLI11_PARSE(cli, argc, argv);
  options.helloProtocol = noHello ? std::nullopt : helloProtocol;
  options.autoPong = !noPong;
  options.acceptClients = !noAccept;
  options.listenNow = false;

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // every thread inherits this

  FakeTirnApp app(options);
  const std::string token = options.token;
  app.onRecord([token](const FakeRecord &r) { print(tirn::testing::describeRecord(r, token)); });
  try {
    app.listen();
  } catch (const std::exception &e) {
    print({{"event", "error"}, {"message", std::string("cannot listen: ") + e.what()}});
    return 2;
  }
  print({{"event", "listening"}, {"pipe", options.path}});

  int code = -1;
  if (!script.empty()) {
    std::ifstream file(script);
    if (!file) {
      print({{"event", "error"}, {"message", "cannot read script " + script}});
      return 2;
    }
    code = runScript(app, file);
  } else {
    code = runScript(app, std::cin);
  }
  if (code >= 0)
    return code;
  int signal = 0;
  sigwait(&stopSignals, &signal);
  print({{"event", "exiting"}});
  return 0;
}
