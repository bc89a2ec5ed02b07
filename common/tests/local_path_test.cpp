// The path rules on a real folder tree of the platform the test runs on.
#include "tirn/local_path.hpp"
#include "tirn/url_path.hpp"
#include "tirn/utf8_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A folder of its own under the system's temporary folder, removed after.
class Tree : public ::testing::Test {
protected:
  // The steady-clock count is part of the folder name, so separate runs do not share a tree.
  void SetUp() override {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    mRoot = fs::temp_directory_path() / ("tirn-local-path-" + std::to_string(stamp));
    // The tree is root/cache/sub plus the one-byte file root/cache/a.png; the canonical-path tests
    // need real entries to resolve.
    fs::create_directories(mRoot / "cache" / "sub");
    std::ofstream(mRoot / "cache" / "a.png") << "x";
  }
  void TearDown() override {
    // The error_code form of remove_all does not throw, so a cleanup failure cannot fail the test
    // in TearDown.
    std::error_code ignored;
    fs::remove_all(mRoot, ignored);
  }
  // Paths are turned into UTF-8 strings because the functions under test take text, not fs::path.
  std::string text(const fs::path &path) const { return tirn::utf8Of(path); }

  fs::path mRoot;
};

// Prefix matching is by whole path components, not by characters: "/srv/cache-evil" shares its
// leading text with "/srv/cache" but is outside it. A trailing or doubled separator does not
// matter, letter case does, and an empty root contains nothing.
TEST(LocalPath, ComponentWisePrefix) {
  struct Case {
    const char *path, *root;
    bool inside;
  };
  const Case cases[] = {
      {"/srv/cache/a.png", "/srv/cache", true},
      {"/srv/cache/a.png", "/srv/cache/", true},
      {"/srv//cache/a.png", "/srv/cache", true},
      {"/srv/cache", "/srv/cache", true},
      {"/srv/cache-evil/a.png", "/srv/cache", false},
      {"/srv/cach/a.png", "/srv/cache", false},
      {"/srv/Cache/a.png", "/srv/cache", false},
      {"srv/cache/a.png", "/srv/cache", false},    // a leading separator is a component
      {"/srv/cache/../x.png", "/srv/cache", true}, // textual only: canonical paths decide
      {"/srv", "/srv/cache", false},
      {"/anything", "", false},
      {"/", "/", true},
  };
  // The streamed path and root appear only when a case fails, naming the row.
  for (const Case &c : cases)
    EXPECT_EQ(tirn::startsWithComponents(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

// urlPath returns the part between the authority and any "?" or "#", still percent-encoded; with
// no path it returns "", even when the query holds a "/".
TEST(LocalPath, UrlPathPart) {
  struct Case {
    const char *url, *path;
  };
  const Case cases[] = {
      {"hudcache://localhost/%2Fa%2Fb.png?x=1", "/%2Fa%2Fb.png"},
      {"hudcache:///%2Fa.png", "/%2Fa.png"},
      {"hudcache:/%2Fa.png#frag", "/%2Fa.png"},
      {"hudcache://localhost", ""},
      {"hudcache://localhost?x=/y", ""}, // a "/" in the query is no path
      {"https://tirnhud.localhost/assets/app.js#x", "/assets/app.js"},
      {"tirnhud://app/", "/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tirn::urlPath(c.url), c.path) << c.url;
}

// canonicalPath resolves "." and ".." against the real file system, and it fails for a missing
// file or for a path that runs through a regular file.
TEST_F(Tree, CanonicalPathsResolveRelativePartsAndNeedTheFile) {
  const auto canonical = tirn::canonicalPath(text(mRoot / "cache" / "a.png"));
  ASSERT_TRUE(canonical);
  const auto root = tirn::canonicalPath(text(mRoot / "cache"));
  ASSERT_TRUE(root);
  EXPECT_TRUE(tirn::startsWithComponents(*canonical, *root)) << *canonical;
  // "cache/sub/../a.png" has to resolve to the same value as "cache/a.png".
  EXPECT_EQ(tirn::canonicalPath(text(mRoot / "cache" / "sub" / ".." / "a.png")), canonical);
  // Out of the folder by "..": the canonical form says so.
  const auto outside = tirn::canonicalPath(text(mRoot / "cache" / ".."));
  ASSERT_TRUE(outside);
  EXPECT_FALSE(tirn::startsWithComponents(*outside, *root)) << *outside;
  EXPECT_FALSE(tirn::canonicalPath(text(mRoot / "cache" / "missing.png")));
  EXPECT_FALSE(tirn::canonicalPath(text(mRoot / "cache" / "a.png" / "x")));
}

// rootForms returns the canonical path and a list of allowed spellings. The test expects the given
// text first, each spelling only once, and the canonical form somewhere in the list.
TEST_F(Tree, RootFormsOfAFolderNamedFromOutside) {
  const std::string given = text(mRoot / "cache");
  const auto forms = tirn::rootForms(given);
  ASSERT_TRUE(forms);
  EXPECT_EQ(forms->canonical, tirn::canonicalPath(given));
  // The text as given comes first; each spelling once.
  ASSERT_FALSE(forms->allowed.empty());
  EXPECT_EQ(forms->allowed.front(), given);
  for (const auto &form : forms->allowed)
    EXPECT_EQ(std::count(forms->allowed.begin(), forms->allowed.end(), form), 1) << form;
  EXPECT_NE(std::find(forms->allowed.begin(), forms->allowed.end(), forms->canonical),
            forms->allowed.end());
  // A file inside passes, under every form, once canonical.
  const auto inside = tirn::canonicalPath(text(mRoot / "cache" / "sub"));
  ASSERT_TRUE(inside);
  EXPECT_TRUE(tirn::startsWithComponents(*inside, forms->canonical));

  // An empty text, a relative path and a folder that cannot be resolved all give no value.
  EXPECT_FALSE(tirn::rootForms(""));
  EXPECT_FALSE(tirn::rootForms("cache"));                        // relative
  EXPECT_FALSE(tirn::rootForms(text(mRoot / "no-such-folder"))); // cannot be resolved
}

#ifdef _WIN32
// Windows rules: an absolute path needs a drive with a separator or a UNC prefix. plainSpelling
// removes the "\\?\" prefix, and it turns "\\?\UNC\" into a leading "\\".
TEST(LocalPath, WindowsSpellings) {
  EXPECT_TRUE(tirn::isAbsolutePath("C:\\cache"));
  EXPECT_TRUE(tirn::isAbsolutePath("\\\\server\\share\\cache"));
  EXPECT_FALSE(tirn::isAbsolutePath("C:cache")); // drive-relative
  EXPECT_FALSE(tirn::isAbsolutePath("\\cache")); // no drive
  EXPECT_TRUE(tirn::startsWithComponents("C:/cache/a.png", "C:\\cache"));
  EXPECT_EQ(tirn::detail::plainSpelling("\\\\?\\C:\\cache"), "C:\\cache");
  EXPECT_EQ(tirn::detail::plainSpelling("\\\\?\\UNC\\server\\share"), "\\\\server\\share");
  EXPECT_EQ(tirn::detail::plainSpelling("C:\\cache"), "C:\\cache");
}
#else
TEST(LocalPath, PosixSpellings) {
  EXPECT_TRUE(tirn::isAbsolutePath("/srv/cache"));
  EXPECT_FALSE(tirn::isAbsolutePath("srv/cache"));
  EXPECT_FALSE(tirn::isAbsolutePath(""));
  // On POSIX "\" is an ordinary character, so "srv\cache\a.png" is a single component after "/".
  EXPECT_FALSE(tirn::startsWithComponents("/srv\\cache\\a.png", "/srv/cache")); // "\" is a letter
}

// A symlink in "cache" points to a sibling folder. The text of the link's path starts with
// "cache", but its canonical form does not, so only canonical paths show where the link really
// leads.
TEST_F(Tree, LinksOutOfTheFolderResolveOutside) {
  fs::create_directories(mRoot / "elsewhere");
  fs::create_directory_symlink(mRoot / "elsewhere", mRoot / "cache" / "link");
  const auto root = tirn::canonicalPath(text(mRoot / "cache"));
  const auto through = tirn::canonicalPath(text(mRoot / "cache" / "link"));
  ASSERT_TRUE(root && through);
  EXPECT_TRUE(tirn::startsWithComponents(text(mRoot / "cache" / "link"), text(mRoot / "cache")));
  EXPECT_FALSE(tirn::startsWithComponents(*through, *root)) << *through;
}
#endif

} // namespace
