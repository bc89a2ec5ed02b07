// Sessions and their cache roots, and the attach file: read on its own and
// followed by a running client.
#include <fstream>
#include <thread>

#include "harness.hpp"

namespace tirn::hudipc::test {
namespace {

namespace fs = std::filesystem;

// The text goes to a sibling file first (for example "dev-attach.json.tmp" beside
// "dev-attach.json"), so the rename stays within one folder and replaces the target in one step
// while the client re-reads it on its retry delay.
void writeFile(const fs::path &path, const std::string &text) {
  const fs::path temp = path.string() + ".tmp";
  std::ofstream(temp) << text;
  fs::rename(temp, path); // the client never sees half a file
}

// Builds the three members readAttachFile requires; the default protocol 1 is the one the client
// accepts, and passing 2 gives a file that draws the "speaks protocol 2, we speak 1" refusal.
std::string attachJson(const std::string &pipe, const std::string &token, int protocol = 1) {
  return Json{{"protocol", protocol}, {"pipe", pipe}, {"token", token}}.dump();
}

// Precondition: `e` holds a SessionEvent, since std::get throws std::bad_variant_access otherwise;
// that is why the disconnect check asserts is<SessionEvent> before calling it.
std::optional<SessionInfo> sessionOf(const Event &e) {
  return std::get<SessionEvent>(e).session;
}

// A real folder, a directory symlink to it and a dot-dot path give canonicalisation something to
// resolve. Accepted roots list the text as received and then the canonical form, with the
// canonical form listed once when both are the same. Refused roots leave no root and nothing
// allowed, while the id is still read.
TEST(SessionInfo, CacheRootIsCanonicalisedOrRefused) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // The expected root is itself made with fs::canonical, so it matches even when the temporary
  // folder's own path passes through links.
  const std::string real = fs::canonical(dir.path() / "real").string();
  const std::string viaLink = (dir.path() / "link").string();
  const std::string dotted = (dir.path() / "real" / ".." / "real").string();

  struct Case {
    const char *name;
    Json session;
    std::optional<std::string> root;
    std::vector<std::string> allowed;
  };
  const Case cases[] = {
      {"through a link", {{"id", "s"}, {"cacheRoot", viaLink}}, real, {viaLink, real}},
      {"with dot-dot", {{"id", "s"}, {"cacheRoot", dotted}}, real, {dotted, real}},
      {"already canonical", {{"id", "s"}, {"cacheRoot", real}}, real, {real}},
      {"relative", {{"id", "s"}, {"cacheRoot", "real"}}, std::nullopt, {}},
      {"missing folder", {{"id", "s"}, {"cacheRoot", real + "/nope"}}, std::nullopt, {}},
      {"not a text", {{"id", "s"}, {"cacheRoot", 7}}, std::nullopt, {}},
      {"empty", {{"id", "s"}, {"cacheRoot", ""}}, std::nullopt, {}},
      {"absent", {{"id", "s"}}, std::nullopt, {}},
  };
  for (const auto &c : cases) {
    SessionInfo info = sessionInfoFrom(c.session);
    EXPECT_EQ(info.id, "s") << c.name;
    EXPECT_EQ(info.cacheRoot, c.root) << c.name;
    EXPECT_EQ(info.allowedRoots, c.allowed) << c.name;
  }
  // A numeric id is dropped, not turned into text.
  EXPECT_EQ(sessionInfoFrom(Json{{"id", 5}}).id, std::nullopt);
  // A session that is not an object yields an all-default SessionInfo.
  EXPECT_EQ(sessionInfoFrom(Json("x")), SessionInfo{});
}

TEST(ClientSessions, StartSwitchEndAndDisconnect) {
  ClientHarness h;
  auto &server = h.serve();
  h.start(h.spawnConfig());
  ASSERT_TRUE(h.waitFor<ConnectedEvent>());
  fs::create_directory(h.dir() / "cache");
  // A canonical root makes the expected cacheRoot exact and keeps allowedRoots to one entry, as
  // the story below expects.
  const std::string root = fs::canonical(h.dir() / "cache").string();

  // A session starts: its information, then the frame itself.
  server.send(Json{{"t", "session.start"}, {"session", {{"id", "s1"}, {"cacheRoot", root}}}});
  auto first = h.waitFor<SessionEvent>();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->session);
  EXPECT_EQ(first->session->id, "s1");
  EXPECT_EQ(first->session->cacheRoot, root);
  ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "session.start"); }));

  // The same id again: no made-up end.
  server.send(Json{{"t", "session.start"}, {"session", {{"id", "s1"}, {"cacheRoot", "rel"}}}});
  // The repeated id still produces a SessionEvent carrying the new information, with no
  // session.end before it.
  auto same = h.waitFor<SessionEvent>();
  ASSERT_TRUE(same && same->session);
  EXPECT_TRUE(same->session->allowedRoots.empty()); // a relative root allows nothing
  ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "session.start"); }));

  // Another id: the old session ends as "switched" before the new one starts.
  const auto mark = h.seen().size();
  server.send(Json{{"t", "session.start"}, {"session", {{"id", "s2"}, {"cacheRoot", root}}}});
  ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "session.start"); }));
  std::vector<std::string> story;
  for (std::size_t i = mark; i < h.seen().size(); ++i)
    story.push_back(describe(h.seen()[i]));
  // Expected order: the old session is cleared, a session.end for s1 with reason "switched" is
  // made up and passed on, the new session's information follows, and the server's own frame comes
  // last.
  EXPECT_EQ(
      story,
      (std::vector<std::string>{
          "session none", R"(frame {"t":"session.end","sessionId":"s1","reason":"switched"})",
          "session s2 root " + root + " allowed " + root,
          R"(frame {"t":"session.start","session":{"id":"s2","cacheRoot":")" + root + R"("}})"}));

  // session.end clears it, then is handed on.
  server.send(Json{{"t", "session.end"}, {"sessionId", "s2"}});
  // The clearing SessionEvent comes before the session.end frame itself is handed on.
  auto ended = h.waitFor<SessionEvent>();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->session);
  ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "session.end"); }));

  // A connection that ends with a session active clears it first.
  server.send(Json{{"t", "session.start"}, {"session", {{"id", "s3"}}}});
  ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "session.start"); }));
  server.closeAll();
  // waitEvent stops at the DisconnectedEvent, so it is the last event in seen() and the clearing
  // event must sit just before it.
  auto disconnected = h.waitEvent([](const Event &e) { return is<DisconnectedEvent>(e); });
  ASSERT_TRUE(disconnected);
  const auto &seen = h.seen();
  ASSERT_GE(seen.size(), 2u);
  ASSERT_TRUE(is<SessionEvent>(seen[seen.size() - 2])) << h.history();
  EXPECT_FALSE(sessionOf(seen[seen.size() - 2]));
}

// Each case removes the file and optionally writes new text before reading. Success must give
// exactly the one endpoint, whose last field is true here, unlike spawnConfig's false. Error
// messages name the display text "<attach>", not the path. The 32-bit case uses 4294967297, which
// is 2^32 + 1, and would read as 1 if cut to 32 bits.
TEST(AttachFile, ReadingRules) {
  TempDir dir;
  const fs::path path = dir.path() / "dev-attach.json";
  const AttachFileLocation file{path, "<attach>"};
  struct Case {
    const char *name;
    std::optional<std::string> content; // nullopt: no file
    std::optional<AttachFileError::Kind> error;
    std::string message;
  };
  const Case cases[] = {
      {"valid, extra member ignored",
       R"({"protocol":1,"pipe":"\\\\.\\pipe\\tirn","token":"t","extra":[1]})", std::nullopt, ""},
      {"missing file", std::nullopt, AttachFileError::Kind::Unreadable,
       "cannot read attach file <attach>"},
      {"not JSON", "{\"protocol\":1,", AttachFileError::Kind::Invalid,
       "attach file <attach> is not valid"},
      {"not an object", "[1]", AttachFileError::Kind::Invalid, "attach file <attach> is not valid"},
      {"missing token", R"({"protocol":1,"pipe":"p"})", AttachFileError::Kind::Invalid,
       "attach file <attach> is not valid"},
      {"repeated pipe", R"({"protocol":1,"pipe":"p","pipe":"q","token":"t"})",
       AttachFileError::Kind::Invalid, "attach file <attach> is not valid"},
      {"empty pipe", R"({"protocol":1,"pipe":"","token":"t"})", AttachFileError::Kind::Invalid,
       "attach file <attach> is not valid"},
      {"empty token", R"({"protocol":1,"pipe":"p","token":""})", AttachFileError::Kind::Invalid,
       "attach file <attach> is not valid"},
      {"protocol not a number", R"({"protocol":"1","pipe":"p","token":"t"})",
       AttachFileError::Kind::Invalid, "attach file <attach> is not valid"},
      {"protocol beyond 32 bits", R"({"protocol":4294967297,"pipe":"p","token":"t"})",
       AttachFileError::Kind::Invalid, "attach file <attach> is not valid"},
      {"protocol 2", R"({"protocol":2,"pipe":"p","token":"t"})",
       AttachFileError::Kind::ProtocolMismatch, "attach file speaks protocol 2, we speak 1"},
  };
  for (const auto &c : cases) {
    // Removing the file first keeps the "missing file" case from seeing the previous case's file;
    // fs::remove does not fail when nothing is there.
    fs::remove(path);
    if (c.content)
      std::ofstream(path) << *c.content;
    try {
      Endpoint endpoint = readAttachFile(file);
      EXPECT_FALSE(c.error) << c.name;
      EXPECT_EQ(endpoint, (Endpoint{"\\\\.\\pipe\\tirn", "t", true})) << c.name;
    } catch (const AttachFileError &e) {
      EXPECT_EQ(e.kind(), c.error) << c.name;
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
  }
}

// In attach mode with no endpoint, the client has nothing to dial until the file appears. A
// wrong-protocol file must yield exactly one warning frame, however many re-reads happen, and
// fixing the file must lead to AttachPipeEvent and then ConnectedEvent.
TEST(ClientAttachFile, WaitsForTheFileAndWarnsOnceAboutItsProtocol) {
  ClientHarness h;
  const fs::path path = h.dir() / "dev-attach.json";
  IpcConfig config = h.spawnConfig();
  config.spawned = false;
  // spawnConfig filled in an endpoint; clearing it makes the attach file the only source.
  config.endpoint.reset();
  config.attachFile = AttachFileLocation{path, path.string()};
  h.serve();
  h.start(config);

  // A file in the wrong protocol: one warning, however often it is re-read.
  writeFile(path, attachJson(h.pipe(), ClientHarness::kToken, 2));
  ASSERT_TRUE(h.waitEvent([](const Event &e) {
    return isWarning(e, "attach file speaks protocol 2, we speak 1");
  })) << h.history();
  std::this_thread::sleep_for(300ms); // several re-reads at the 50 ms retry delay
  writeFile(path, attachJson(h.pipe(), ClientHarness::kToken));
  auto attach = h.waitFor<AttachPipeEvent>();
  ASSERT_TRUE(attach) << h.history();
  EXPECT_EQ(attach->pipe, h.pipe());
  ASSERT_TRUE(h.waitFor<ConnectedEvent>()) << h.history();
  // The count covers every event taken, including those taken before the first warning matched.
  int warnings = 0;
  for (const auto &e : h.seen())
    warnings += isFrame(e, "hud.client.warning");
  EXPECT_EQ(warnings, 1);
}

TEST(ClientAttachFile, NewPipeTakesEffectAfterTheCurrentConnection) {
  ClientHarness h;
  const fs::path path = h.dir() / "dev-attach.json";
  writeFile(path, attachJson(h.pipe(), ClientHarness::kToken));
  IpcConfig config = h.spawnConfig();
  config.spawned = false;
  config.attachFile = AttachFileLocation{path, path.string()};
  // Reading the file up front gives an endpoint at once, so the client connects to the first
  // server before the file changes.
  config.endpoint = readAttachFile(*config.attachFile);
  auto &first = h.serve();
  h.start(config);
  ASSERT_TRUE(h.waitFor<ConnectedEvent>());

  // A second server, and the file now points at it (with a new token).
  auto secondOptions = h.serverOptions();
  secondOptions.path = (h.dir() / "second.sock").string();
  secondOptions.token = "tok-second-never-print";
  FakeTirnApp second(secondOptions);
  writeFile(path, attachJson(secondOptions.path, secondOptions.token));
  // A round trip through the first server shows the client is still on it, and gives it time to
  // re-read the changed file.
  first.send(Json{{"t", "still.first"}});
  ASSERT_TRUE(h.waitEvent([](const Event &e) { return isFrame(e, "still.first"); }));
  EXPECT_EQ(second.recordCount(), 0u); // nothing changes while connected

  // Only once this connection ends does the client use the rewritten file: it reports the new pipe
  // and authenticates with the new token.
  first.closeAll();
  auto attach = h.waitFor<AttachPipeEvent>();
  ASSERT_TRUE(attach) << h.history();
  EXPECT_EQ(attach->pipe, secondOptions.path);
  ASSERT_TRUE(h.waitFor<ConnectedEvent>()) << h.history();
  EXPECT_TRUE(second.waitForFrame("ready", kPatience));
  // The harness's stop() checks only kToken, so the second token is checked here.
  for (const auto &e : h.seen())
    EXPECT_EQ(describe(e).find("tok-second"), std::string::npos);
}

} // namespace
} // namespace tirn::hudipc::test
