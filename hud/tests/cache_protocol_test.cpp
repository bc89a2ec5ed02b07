// The "hudcache" scheme against a real folder tree: traversal, links,
// encodings, sizes and file types, with the refusals it reports.
#include "cache/file.hpp"
#include "cache/mime_sniff.hpp"
#include "cache/protocol.hpp"
#include "error_stream_log.hpp"

#include "platform/log.hpp"
#include <tirn/local_path.hpp>
#include <tirn/testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tirnhud;

namespace {

// The explicit length keeps the embedded zero bytes. A constructor that stops at the first NUL
// would cut them off.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string kJpeg("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);

// Percent-encodes every byte except ASCII letters, digits and "-_.~" as '%' plus two uppercase hex
// digits, so "/a b" becomes "%2Fa%20b". A UTF-8 name such as "ü" turns into one escape per byte.
std::string encode(const std::string &path) {
  static const char *hex = "0123456789ABCDEF";
  std::string out;
  // Going through unsigned char keeps bytes above 0x7F non-negative for isalnum and for the shift
  // below.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      // The high nibble first, then the low one: the byte 0xC3 gives "%C3".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string urlFor(const std::string &path) {
  // The leading slash is encoded too, so the part after the host starts with %2F, which is the
  // form the handler accepts.
  return "hudcache://localhost/" + encode(path);
}

void writeFile(const fs::path &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class CacheScheme : public ::testing::Test {
protected:
  // Builds a cache folder with a nested folder, a sibling "cache-evil" whose name begins like the
  // cache root, and a separate "outside" folder. It adds links that stay in or lead out, and a
  // named pipe with an image name.
  void SetUp() override {
    cache = base / "cache";
    fs::create_directories(cache / "sub");
    fs::create_directories(base / "cache-evil");
    fs::create_directories(base / "outside");
    writeFile(cache / "avatar.png", kPng + "pixels");
    writeFile(cache / "sub" / "photo.jpg", kJpeg + "pixels");
    writeFile(cache / "note.txt", "hello, not an image");
    writeFile(cache / "icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    writeFile(cache / "empty.png", "");
    writeFile(cache / "ünïcode ✓.png", kPng);
    writeFile(base / "secret.png", kPng + "secret");
    writeFile(base / "cache-evil" / "a.png", kPng);
    writeFile(base / "outside" / "b.png", kPng);
    // A file link that leads out of the cache, a file link that stays in it, and a folder link
    // that leads out.
    fs::create_symlink(base / "secret.png", cache / "link-out.png");
    fs::create_symlink(cache / "avatar.png", cache / "link-in.png");
    fs::create_symlink(base / "outside", cache / "dir-out");
    // A FIFO named like a PNG: opening it for reading would block without a writer, so serving it
    // has to refuse rather than wait.
    ASSERT_EQ(mkfifo((cache / "pipe.png").c_str(), 0600), 0);

    context = std::make_shared<CacheContext>();
    context->sessions = sessionsPtr;
    // Collects the report frames that refusals send, so each test can count them and read their
    // reason and path.
    context->sendReport = [this](Json frame) { reports.push_back(std::move(frame)); };
    const std::string canonical = fs::canonical(cache).string();
    // The session root is the canonical cache folder, with both the given and the canonical
    // spelling as allowed roots.
    sessions.set(SessionRoots{canonical, {cache.string(), canonical}});
  }

  // Runs the handler synchronously on this thread, as the webview labelled "hud".
  CacheResponse get(const std::string &uri, const std::string &method = "GET") {
    return serveCacheRequest(CacheRequest{"hud", method, uri}, *context);
  }

  // TempDir is declared first because members initialise in declaration order; base reads its path
  // right after.
  const tirn::testing::TempDir mTemp{"hudcache-test"};
  const fs::path base = mTemp.path();
  fs::path cache;
  // The context and the test share this store, so sessions.set in a test changes what the handler
  // sees on the next request.
  std::shared_ptr<SessionStore> sessionsPtr = std::make_shared<SessionStore>();
  SessionStore &sessions = *sessionsPtr;
  std::shared_ptr<CacheContext> context;
  std::vector<Json> reports;
};

} // namespace

TEST_F(CacheScheme, ServesImagesInsideTheCacheWithTheirTypeAndHeaders) {
  const auto r = get(urlFor((cache / "avatar.png").string()));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPng + "pixels");
  EXPECT_EQ(r.header("Content-Type"), "image/png");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("Content-Security-Policy"), "default-src 'none'; sandbox");

  // A query and a fragment after the path do not change which file is served.
  const auto jpg = get(urlFor((cache / "sub" / "photo.jpg").string()) + "?v=2#x");
  ASSERT_EQ(jpg.status, 200);
  EXPECT_EQ(jpg.header("Content-Type"), "image/jpeg");

  // Non-ASCII names arrive percent-encoded as UTF-8.
  EXPECT_EQ(get(urlFor((cache / "ünïcode ✓.png").string())).status, 200);
  // A link that stays inside the cache is fine.
  EXPECT_EQ(get(urlFor((cache / "link-in.png").string())).status, 200);
  // The host part and a bare-scheme form do not matter, only the path.
  EXPECT_EQ(get("hudcache:/" + encode((cache / "avatar.png").string())).status, 200);
  // Successful serves send no reports.
  EXPECT_TRUE(reports.empty());
}

TEST_F(CacheScheme, RefusesEveryWayOutOfTheCache) {
  const std::string c = cache.string();
  struct Case {
    std::string uri;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      // plain paths outside, and a sibling whose name only starts like the root
      {urlFor((base / "secret.png").string()), 403, kReasonOutside},
      {urlFor((base / "cache-evil" / "a.png").string()), 403, kReasonOutside},
      // ".." that looks inside but resolves outside, raw and encoded
      {urlFor(c + "/../secret.png"), 403, kReasonOutside},
      {"hudcache://localhost/" + encode(c) + "%2F%2e%2e%2Fsecret.png", 403, kReasonOutside},
      {urlFor(c + "/sub/../../secret.png"), 403, kReasonOutside},
      // links leading out: a file link and a folder link
      {urlFor(c + "/link-out.png"), 403, kReasonOutside},
      {urlFor(c + "/dir-out/b.png"), 403, kReasonOutside},
      // relative paths and paths without the encoded leading slash
      {urlFor("cache/avatar.png"), 403, kReasonOutside},
      {"hudcache://localhost/" + encode(c.substr(1) + "/avatar.png"), 403, kReasonOutside},
      {"hudcache://localhost", 403, kReasonOutside},
      // different case of a case-sensitive folder name
      {urlFor((base / "CACHE" / "avatar.png").string()), 403, kReasonOutside},
      // a missing file inside the cache cannot be resolved
      {urlFor(c + "/missing.png"), 403, kReasonOutside},
      // double encoding stays a literal "%2e" name, which does not exist
      {"hudcache://localhost/" + encode(c) + "%2F%252e%252e%2Fsecret.png", 403, kReasonOutside},
      // bytes that are not UTF-8, and a NUL that would cut the path short
      {"hudcache://localhost/" + encode(c) + "%2F%FF%FE.png", 400, kReasonUndecodable},
      {"hudcache://localhost/" + encode(c) + "%2Favatar.png%00.txt", 400, kReasonUndecodable},
      {"hudcache://localhost/" + encode(c) + "%2F%C0%AF.png", 400, kReasonUndecodable},
      // wrong types: text, SVG, empty, a folder, a named pipe (must not hang)
      {urlFor(c + "/note.txt"), 415, kReasonNotImage},
      {urlFor(c + "/icon.svg"), 415, kReasonNotImage},
      {urlFor(c + "/empty.png"), 415, kReasonNotImage},
      {urlFor(c + "/sub"), 415, kReasonNotImage},
      {urlFor(c + "/pipe.png"), 415, kReasonNotImage},
  };
  // Clearing the reports and the refusal allowance before each case means each case must produce
  // exactly one report, whatever cap earlier cases used up.
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.uri);
    reports.clear();
    context->resetRefusals();
    const auto r = get(tc.uri);
    EXPECT_EQ(r.status, tc.status);
    // A refusal carries an empty body and no Content-Type, but still the no-store header.
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_FALSE(r.header("Content-Type").has_value());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["t"], "log");
    EXPECT_EQ(reports[0]["level"], "warn");
    EXPECT_EQ(reports[0]["msg"], "hudcache refused a local path");
    EXPECT_EQ(reports[0]["data"]["reason"], tc.reason);
  }
}

TEST_F(CacheScheme, UndecodablePathsAreShownAsSuch) {
  get("hudcache://localhost/%2Ftmp%2F%FF.png");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["data"]["path"], "<non-UTF-8 path>");
}

TEST_F(CacheScheme, NoSessionRefusesEverything) {
  // With no session, even a file inside the cache is refused with 403.
  sessions.set(std::nullopt);
  EXPECT_EQ(get(urlFor((cache / "avatar.png").string())).status, 403);
  // A session whose root could not be resolved has no roots either.
  sessions.set(SessionRoots{"", {}});
  EXPECT_EQ(get(urlFor((cache / "avatar.png").string())).status, 403);
  // Both refusals were reported, and the second with the outside reason.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1]["data"]["reason"], kReasonOutside);
}

TEST_F(CacheScheme, RootGivenWithATrailingSlashStillConfines) {
  const std::string canonical = fs::canonical(cache).string();
  // Even with the root given with a trailing '/', the cache's own file is served. The sibling
  // folder whose name only starts like the root is still refused.
  sessions.set(SessionRoots{canonical, {cache.string() + "/"}});
  EXPECT_EQ(get(urlFor((cache / "avatar.png").string())).status, 200);
  EXPECT_EQ(get(urlFor((base / "cache-evil" / "a.png").string())).status, 403);
}

TEST_F(CacheScheme, FilesUpToSixteenMebibytesAreServed) {
  // Sparse files: the header makes them PNGs, the size does the rest.
  const auto sized = [&](const char *name, std::uintmax_t size) {
    // resize_file extends the file past the PNG header with zero bytes, so only the size differs
    // between the two files.
    writeFile(cache / name, kPng);
    fs::resize_file(cache / name, size);
    return urlFor((cache / name).string());
  };
  // A file of exactly the limit is served in full. One byte more gets 413, and that is the only
  // report, because the first request sent none.
  const auto exact = get(sized("exact.png", kCacheMaxFileBytes));
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body.size(), kCacheMaxFileBytes);
  const auto over = get(sized("over.png", kCacheMaxFileBytes + 1));
  EXPECT_EQ(over.status, 413);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["data"]["reason"], kReasonTooLarge);
}

TEST_F(CacheScheme, MethodsOtherThanGetAreNotAllowed) {
  // The match is case-sensitive: "get" is refused like POST, HEAD and PUT, and none of these
  // refusals is reported.
  for (const char *method : {"POST", "HEAD", "PUT", "get"}) {
    EXPECT_EQ(get(urlFor((cache / "avatar.png").string()), method).status, 405) << method;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(CacheScheme, OnlyTwentyRefusalsPerSessionAreReported) {
  std::string logged;
  {
    // Collects what is written to the error stream while this block runs.
    tirnhud::test::ErrorStreamLog log;
    // Of 25 refusals only 20 are reported. After resetRefusals the next refusal is reported again,
    // which makes 21.
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(get(urlFor((base / "secret.png").string())).status, 403);
    }
    EXPECT_EQ(reports.size(), 20u);
    // A session change starts the allowance again.
    context->resetRefusals();
    get(urlFor((base / "secret.png").string()));
    logged = log.text();
  }
  EXPECT_EQ(reports.size(), 21u);
  std::size_t lines = 0;
  // Counts the occurrences by moving `at` one past each match. The error-stream lines obey the
  // same cap, 21 in all.
  for (std::size_t at = 0; (at = logged.find("hudcache: refused ", at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 21u);
  EXPECT_NE(logged.find("(outside the session cache (or no session))"), std::string::npos);
}

TEST_F(CacheScheme, ControlCharactersInReportedPathsBecomeQuestionMarks) {
  get(urlFor((cache / "evil\nline\x7f.png").string()));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["data"]["path"], cache.string() + "/evil?line?.png");
}

TEST_F(CacheScheme, ReportsThatCannotBeQueuedAreDropped) {
  // A report sink that throws must not take the request down: the refusal is still answered with
  // 403.
  context->sendReport = [](Json) { throw std::runtime_error("link is full"); };
  EXPECT_EQ(get(urlFor((base / "secret.png").string())).status, 403);
}

TEST_F(CacheScheme, RequestsAnswerFromTheirOwnThreadAndOtherWebviewsAreRefused) {
  tirn::WorkerPool readers("hudcache", kCacheReaderThreads, kCacheReadsWaiting);
  const auto ask = [&](const std::string &label) {
    // The promise lives in a shared_ptr because the callback runs on a pool thread and keeps its
    // own reference.
    auto promise = std::make_shared<std::promise<std::pair<int, std::thread::id>>>();
    auto future = promise->get_future();
    handleCacheRequest(CacheRequest{label, "GET", urlFor((cache / "avatar.png").string())}, context,
                       readers, [promise](CacheResponse r) {
                         promise->set_value({r.status, std::this_thread::get_id()});
                       });
    // The wait is bounded and checked as an expectation.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  };
  const auto hud = ask("hud");
  EXPECT_EQ(hud.first, 200);
  // The answer arrived on a pool thread, not on the calling thread.
  EXPECT_NE(hud.second, std::this_thread::get_id());
  const auto other = ask("devtools");
  // A webview labelled other than "hud" is refused with 403. The empty reports show that this
  // refusal is not reported.
  EXPECT_EQ(other.first, 403);
  EXPECT_TRUE(reports.empty());
}

TEST_F(CacheScheme, AFileSwappedForALinkAfterTheCheckIsNotFollowed) {
  // The race the check cannot see: the canonical path is resolved, then the
  // file is replaced by a link out before it is opened.
  const auto canonical = tirn::canonicalPath((cache / "avatar.png").string());
  ASSERT_TRUE(canonical);
  fs::remove(cache / "avatar.png");
  fs::create_symlink(base / "secret.png", cache / "avatar.png");
  // Given the stale canonical path and the canonical root, the read reports Escaped and returns no
  // bytes.
  const auto read = readCacheFile(*canonical, fs::canonical(cache).string(), kCacheMaxFileBytes);
  EXPECT_EQ(read.status, CacheReadStatus::Escaped);
  EXPECT_TRUE(read.bytes.empty());
  // A folder swapped for a link is caught by checking the opened file.
  const auto inSub = tirn::canonicalPath((cache / "sub" / "photo.jpg").string());
  ASSERT_TRUE(inSub);
  // Moving sub outside and linking it back leaves the stale path valid as text, but its folder now
  // lies outside the cache.
  fs::rename(cache / "sub", base / "moved-sub");
  fs::create_symlink(base / "moved-sub", cache / "sub");
  EXPECT_EQ(readCacheFile(*inSub, fs::canonical(cache).string(), kCacheMaxFileBytes).status,
            CacheReadStatus::Escaped);
}

TEST(CacheSchemePieces, PercentDecoding) {
  struct Dec {
    const char *in, *out;
  };
  // Malformed escapes pass through unchanged: a trailing '%', "%zz" and a cut "%4" stay as
  // written. In "%%41" the first '%' stays and %41 decodes to 'A'.
  for (const Dec &d : std::vector<Dec>{
           {"%2Fa%20b", "/a b"},
           {"%2f%2E", "/."},
           {"100%", "100%"},
           {"%zz%4", "%zz%4"},
           {"%%41", "%A"},
           {"plain", "plain"},
       }) {
    EXPECT_EQ(percentDecode(d.in), d.out) << d.in;
  }
}

TEST(CacheSchemePieces, ShownPathIsCutAndCleaned) {
  // Tab, 0x1F and 0x7F each become '?'.
  EXPECT_EQ(shownPath("a\tb\x1f"
                      "c\x7f"),
            "a?b?c?");
  // The two-byte C1 control becomes '?', while U+00A0 is kept as its two bytes.
  EXPECT_EQ(shownPath("x\xC2\x85y\xC2\xA0z"), "x?y\xC2\xA0z"); // U+0085 is C1, U+00A0 is not
  // Longer text is cut to 260 characters: 300 'a' give 260.
  EXPECT_EQ(shownPath(std::string(300, 'a')), std::string(260, 'a'));
  // The limit counts characters, not bytes.
  std::string wide;
  for (int i = 0; i < 300; ++i) {
    wide += "\xE2\x9C\x93";
  }
  // 300 three-byte characters are cut to 260 characters, which is 780 bytes, so the limit counts
  // characters and not bytes.
  EXPECT_EQ(shownPath(wide).size(), 260u * 3);
}

TEST(CacheSchemePieces, ImageTypesByLeadingBytes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> mime;
  };
  const std::string riffWebp("RIFF\x10\0\0\0WEBPVP8 ", 16);
  const std::string avif("\0\0\0\x1C"
                         "ftypavif\0\0\0\0",
                         16);
  const std::string heic("\0\0\0\x18"
                         "ftypheic\0\0\0\0",
                         16);
  const std::string mp4("\0\0\0\x18"
                        "ftypisom\0\0\0\0",
                        16);
  const std::string ora =
      std::string("PK\x03\x04", 4) + std::string(26, '\0') + "mimetypeimage/openraster";
  // Each sample is the start of a file. nullopt marks inputs that must not be served as images:
  // other RIFF and ftyp containers, SVG or XML text, PDF, a bare ZIP header, empty input and a
  // cut-short PNG signature.
  for (const Case &c : std::vector<Case>{
           {kPng, "image/png"},
           {kJpeg, "image/jpeg"},
           {"GIF89a", "image/gif"},
           {riffWebp, "image/webp"},
           {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
           {std::string("II*\0\x10\0\0\0CR\x02\0", 12), "image/x-canon-cr2"},
           {std::string("II*\0\x08\0\0\0", 8), "image/tiff"},
           {std::string("MM\0*", 4), "image/tiff"},
           {"BM\x36\x00", "image/bmp"},
           {std::string("II\xBC\x01", 4), "image/vnd.ms-photo"},
           {"8BPS\0\1", "image/vnd.adobe.photoshop"},
           {avif, "image/avif"},
           {heic, "image/heif"},
           {mp4, std::nullopt},
           {std::string("\xFF\x0A\xFA", 3), "image/jxl"},
           {std::string("\0\0\0\x0CjP  \x0D\x0A\x87\x0A", 12), "image/jp2"},
           {ora, "image/openraster"},
           {std::string("AT&TFORM\0\0\0\0DJVU", 16), "image/vnd.djvu"},
           {"AC1015", "image/vnd.dwg"},
           {"<svg xmlns='http://www.w3.org/2000/svg'></svg>", std::nullopt},
           {"<?xml version='1.0'?><svg/>", std::nullopt},
           {"%PDF-1.7", std::nullopt},
           {std::string("PK\x03\x04", 4), std::nullopt},
           {"", std::nullopt},
           {"\x89PN", std::nullopt},
       }) {
    // The bytes are passed as a span of unsigned bytes over the string's storage, without copying
    // them.
    const auto got = detectImageMime(
        std::span(reinterpret_cast<const std::uint8_t *>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(got, c.mime) << ::testing::PrintToString(c.bytes);
  }
  // Surrounding spaces and letter case do not matter for an allowed type, while SVG and text types
  // are refused.
  EXPECT_TRUE(isServableImageType(" Image/PNG "));
  EXPECT_FALSE(isServableImageType("image/svg+xml"));
  EXPECT_FALSE(isServableImageType("text/plain"));
}
