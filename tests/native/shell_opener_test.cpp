// The URL opener's scopes: which URLs and paths it opens, and that a refused target launches nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "platform/opener.h"

namespace {

namespace fs = std::filesystem;

// Checks the opener from scope test to launch without starting a program. Opener gets this
// recording launcher, which notes each call as a kind and a target and reports success, so a
// failed result in these tests comes from the opener's own check. The fixture builds a real folder
// tree, since links and dot segments have to be resolved on disk. Path and URL scopes are also
// tested directly, down to the glob matching.
class Recorder : public qz::Launcher {
 public:
  qz::Result<void> open_uri(const std::string& uri) override { return note("url " + uri); }
  qz::Result<void> open_file(const fs::path& p) override { return note("path " + p.string()); }
  qz::Result<void> reveal(const fs::path& p) override { return note("reveal " + p.string()); }
  std::vector<std::string> launched;

 private:
  qz::Result<void> note(std::string s) {
    launched.push_back(std::move(s));
    return {};
  }
};

class OpenerScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel out of each other's folders.
    root_ = fs::temp_directory_path() / ("qz-opener-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data/courses/c1");
    // Begins with the same letters as "courses", so a plain text prefix check would wrongly let it
    // in.
    fs::create_directories(root_ / "data/courses2");
    std::ofstream(root_ / "data/config.json") << "{}";
    std::ofstream(root_ / "data/courses/c1/ref.pdf") << "%PDF";
    // Points back up to data, so courses/c1/up/config.json is really data/config.json.
    fs::create_directory_symlink(root_ / "data", root_ / "data/courses/c1/up");
  }
  // remove_all deletes the link itself and does not follow it, so the loop made by "up" is
  // harmless.
  void TearDown() override { fs::remove_all(root_); }
  fs::path courses() const { return root_ / "data/courses"; }
  // Joins without normalizing, so "." and ".." reach the opener as written.
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

TEST_F(OpenerScope, PathsInsideTheCoursesFolderOnly) {
  struct Case {
    std::string path;
    bool allowed;
  };
  // The folder itself is outside its own scope, with or without a final slash, while a file that
  // does not exist yet is inside. In courses/x/../../config.json the first ".." cancels x and the
  // second leaves courses, giving data/config.json. The last path has a NUL after ref.pdf: a C
  // call would stop there and see an allowed file, so the whole string must be refused.
  const std::vector<Case> cases = {
      {at("data/courses/c1/ref.pdf"), true},
      {at("data/courses/c1"), true},
      {at("data/courses/c1/not-yet.pdf"), true},
      {at("data/courses/./c1/../c1/ref.pdf"), true},
      {at("data/courses"), false},
      {at("data/courses/"), false},
      {at("data/courses2/x"), false},
      {at("data/courses/x/../../config.json"), false},
      {at("data/courses/../config.json"), false},
      {at("data/config.json"), false},
      {at("data/courses/c1/up/config.json"), false},  // a link that leads out of the folder
      {"/etc/passwd", false},
      {"", false},
      {at("data/courses/c1/ref.pdf") + std::string(1, '\0') + "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::path_in_scope(courses(), c.path), c.allowed) << c.path;
  // An empty scope folder allows nothing, not everything.
  EXPECT_FALSE(qz::path_in_scope(fs::path(), at("data/courses/c1/ref.pdf")));
}

TEST_F(OpenerScope, RefusedTargetsLaunchNothing) {
  auto rec = std::make_shared<Recorder>();
  const qz::Opener opener(qz::builtin_permission_list().opener_url_scope, courses(), rec);

  auto ok = opener.open_path(at("data/courses/c1/./ref.pdf"));
  EXPECT_TRUE(ok.ok()) << ok.error();
  auto outside = at("data/courses/x/../../config.json");
  auto refused = opener.open_path(outside);
  EXPECT_FALSE(refused.ok());
  // The error repeats the path as the caller gave it, not its resolved form.
  EXPECT_EQ(refused.error(), "Not allowed to open path " + outside);
  auto reveal_refused = opener.reveal_item_in_dir(at("data/config.json"));
  EXPECT_EQ(reveal_refused.error(), "Not allowed to open path " + at("data/config.json"));
  auto url_refused = opener.open_url("file:///etc/passwd");
  EXPECT_EQ(url_refused.error(), "Not allowed to open url file:///etc/passwd");
  EXPECT_TRUE(opener.open_url("https://example.com/x").ok());

  // Comparing the whole list proves that the three refusals left no entry, and that "./" was gone
  // before the launch.
  EXPECT_EQ(rec->launched,
            (std::vector<std::string>{"path " + at("data/courses/c1/ref.pdf"), "url https://example.com/x"}));
}

TEST_F(OpenerScope, TheLaunchGetsThePathThatWasCheckedWithoutLinks) {
  // This link stays inside courses, so it is allowed, unlike "up".
  fs::create_directory_symlink(root_ / "data/courses/c1", root_ / "data/courses/alias");
  auto rec = std::make_shared<Recorder>();
  const qz::Opener opener(qz::builtin_permission_list().opener_url_scope, courses(), rec);

  ASSERT_TRUE(opener.open_path(at("data/courses/alias/ref.pdf")).ok());
  ASSERT_TRUE(opener.reveal_item_in_dir(at("data/courses/alias/./ref.pdf")).ok());
  // The root is made canonical too, because the temporary folder may itself be reached through a
  // link.
  const std::string real = (fs::canonical(root_) / "data/courses/c1/ref.pdf").string();
  EXPECT_EQ(rec->launched, (std::vector<std::string>{"path " + real, "reveal " + real}));
}

TEST_F(OpenerScope, WithoutACoursesFolderNoPathOpens) {
  auto rec = std::make_shared<Recorder>();
  // No courses folder means no path scope at all; the URL scope is still passed.
  const qz::Opener opener(qz::builtin_permission_list().opener_url_scope, std::nullopt, rec);
  EXPECT_FALSE(opener.open_path(at("data/courses/c1/ref.pdf")).ok());
  EXPECT_TRUE(rec->launched.empty());
}

TEST(OpenerUrlScope, TheFourPatternsMatchTheWholeUrl) {
  const auto& scope = qz::builtin_permission_list().opener_url_scope;
  EXPECT_EQ(scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  struct Case {
    const char* url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"mailto:teacher@example.com", true},
      {"tel:+86-10-1234", true},
      {"http://example.com", true},
      {"https://example.com/a/b?c=d#e", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"ftp://example.com", false},
      {"httpx://example.com", false},
      {" https://example.com", false},
      {"qz-app://localhost/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::url_in_scope(scope, c.url), c.allowed) << c.url;
}

TEST(GlobMatch, StarMatchesAnyRunIncludingNone) {
  EXPECT_TRUE(qz::glob_match("*", ""));
  EXPECT_TRUE(qz::glob_match("a*b*c", "abc"));
  // The first star takes "-" and the second "-b-", so the second b has to be passed over to reach
  // c.
  EXPECT_TRUE(qz::glob_match("a*b*c", "a-b-b-c"));
  EXPECT_FALSE(qz::glob_match("a*b*c", "a-b-b-"));
  // A pattern without a star must equal the whole text; a matching beginning is not enough.
  EXPECT_FALSE(qz::glob_match("main", "main2"));
  EXPECT_TRUE(qz::glob_match("main", "main"));
  // Linear even for a pattern that makes the naive recursion explode.
  EXPECT_FALSE(qz::glob_match("*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace
