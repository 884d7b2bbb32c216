// Serving under the app-private origin: which table key answers a request path, with which content
// type, and that the compiled table holds exactly the front end's build output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/asset_table.h"
#include "platform/asset_request.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// std::less<> lets find take the string_view that the resolver passes, without building a
// std::string. "/guide.html" and "/docs/index.html" are there to be reached through the fallbacks,
// and "/a b" has no extension to derive a type from.
const std::map<std::string, std::string, std::less<>> kTable = {
    {"/index.html", "<html>entry</html>"},
    {"/assets/App-x1.js", "js"},
    {"/assets/pdf.worker-x2.mjs", "worker"},
    {"/manifest.webmanifest", "{}"},
    {"/a b", "spaced"},
    {"/docs/index.html", "docs"},
    {"/guide.html", "guide"},
    {"/pwa-icon-256.png", "png"},
};

struct Case {
  const char* request;
  const char* key;   // table key that answers
  const char* type;  // content type sent
};

TEST(ShellAssets, RequestPathsResolveToTableKeys) {
  // The content type follows the key that answered, not the request. "/docs" misses as "/docs" and
  // "/docs.html", then hits "/docs/index.html" and is sent as HTML. A path that matches nothing
  // gets the entry page, as "/classroom/42" does.
  const std::vector<Case> cases = {
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/App-x1.js", "/assets/App-x1.js", "text/javascript; charset=utf-8"},
      {"/assets/App-x1.js/", "/assets/App-x1.js", "text/javascript; charset=utf-8"},
      {"/assets/pdf.worker-x2.mjs", "/assets/pdf.worker-x2.mjs", "text/javascript; charset=utf-8"},
      {"/manifest.webmanifest", "/manifest.webmanifest", "application/manifest+json"},
      {"/pwa-icon-256.png", "/pwa-icon-256.png", "image/png"},
      {"/a%20b", "/a b", "application/octet-stream"},
      {"/guide", "/guide.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},
      // Keys are exact: other letter case, no leading "/", or a climb out of the root name no file.
      {"/assets/app-x1.js", "/index.html", "text/html; charset=utf-8"},
      {"/INDEX.HTML", "/index.html", "text/html; charset=utf-8"},
      {"/assets/../assets/App-x1.js", "/index.html", "text/html; charset=utf-8"},
      {"/../../etc/passwd", "/index.html", "text/html; charset=utf-8"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html; charset=utf-8"},
      {"/%FF", "/index.html", "text/html; charset=utf-8"},
      {"/classroom/42", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // The lookup notes each key it is asked for; nullopt makes the resolver move on to its next
    // candidate.
    const auto served = qz::resolve_asset_request(c.request, [&](std::string_view key) -> std::optional<std::string> {
      asked.emplace_back(key);
      auto it = kTable.find(key);
      if (it == kTable.end()) return std::nullopt;
      return it->second;
    });
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->bytes, kTable.at(c.key)) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
    // Holds for the misses too: even the empty request must be looked up with a leading "/".
    for (const auto& k : asked) EXPECT_EQ(k.front(), '/') << c.request << " asked " << k;
  }
}

TEST(ShellAssets, CandidatesDecodeAndTryTheFallbacksInOrder) {
  // The escape is decoded first, then the order is the path itself, ".html" added, "/index.html"
  // added, and last the entry page.
  EXPECT_EQ(qz::asset_candidates("/a%20b"),
            (std::vector<std::string>{"/a b", "/a b.html", "/a b/index.html", "/index.html"}));
  EXPECT_EQ(qz::asset_candidates("/")[0], "/index.html");
  EXPECT_EQ(qz::asset_candidates("")[0], "/index.html");
  // Only one trailing "/" is dropped.
  EXPECT_EQ(qz::asset_candidates("/docs//")[0], "/docs/");
  // A byte that is not UTF-8 becomes U+FFFD; a broken escape stays as written.
  EXPECT_EQ(qz::asset_candidates("/%FF")[0], "/\xEF\xBF\xBD");
  EXPECT_EQ(qz::asset_candidates("/%E4%B8%AD")[0], "/\xE4\xB8\xAD");
  // These are the first two bytes of the three-byte character above. The cut-off sequence becomes
  // a single U+FFFD, not one for each byte.
  EXPECT_EQ(qz::asset_candidates("/%E4%B8")[0], "/\xEF\xBF\xBD");
  EXPECT_EQ(qz::asset_candidates("/100%")[0], "/100%");
  EXPECT_EQ(qz::asset_candidates("/%zz")[0], "/%zz");
}

TEST(ShellAssets, NoAnswerOnlyWithoutAnEntryPage) {
  // The entry page is the last candidate for any path, so only a lookup that lacks it as well
  // leaves a request unanswered.
  const auto served = qz::resolve_asset_request("/x", [](std::string_view) { return std::optional<std::string>{}; });
  EXPECT_FALSE(served);
}

TEST(ShellAssets, CompiledTableEqualsTheBuildOutput) {
  const fs::path dist = QZ_WEB_DIST;
  // Stops here if the front end has not been built, because the directory iterator below would
  // throw on a missing folder.
  ASSERT_TRUE(fs::exists(dist / "index.html")) << dist;
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    // generic_string uses "/" on every platform, so assets/a.js under dist becomes "/assets/a.js",
    // the form the table keys have.
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  }
  std::set<std::string> in_table;
  for (const auto& entry : qz::asset_entries()) {
    in_table.insert(entry.key);
    const auto bytes = qz::lookup_asset(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    // substr(1) drops the leading "/"; joining an absolute path would discard dist. Comparing
    // inside EXPECT_TRUE keeps whole file contents out of the failure message.
    EXPECT_TRUE(*bytes == qz::test::slurp(dist / std::string(entry.key).substr(1))) << entry.key;
  }
  // Set equality works both ways: a build file left out of the table fails, and so does an entry
  // with no file behind it.
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(in_table.count("/index.html"));
  // Keys are exact: no case folding, no key without its leading "/".
  EXPECT_FALSE(qz::lookup_asset("/INDEX.HTML"));
  EXPECT_FALSE(qz::lookup_asset("index.html"));
}

// pdf.js reads the character maps of a font a PDF does not embed, and its picture decoders, from the site.
TEST(ShellAssets, CarryThePdfRenderersCharacterMapsAndDecodersAsShipped) {
  // The reference is the installed package itself, not the build output, so a file lost while
  // building the site is noticed here.
  const fs::path pdfjs = fs::path(QZ_SOURCE_DIR) / "node_modules/pdfjs-dist";
  const struct {
    const char* folder;
    const char* extension;
    const char* needed;
  } kinds[] = {{"cmaps", ".bcmap", "UniGB-UCS2-H.bcmap"}, {"wasm", ".wasm", "openjpeg.wasm"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.folder);
    ASSERT_TRUE(fs::exists(pdfjs / kind.folder / kind.needed));
    int count = 0;
    for (const auto& e : fs::directory_iterator(pdfjs / kind.folder)) {
      if (e.path().extension() != kind.extension) continue;
      // For the first folder this gives keys such as "/pdfjs/cmaps/UniGB-UCS2-H.bcmap".
      const std::string key = std::string("/pdfjs/") + kind.folder + "/" + e.path().filename().string();
      const auto packed = qz::lookup_asset(key);
      ASSERT_TRUE(packed) << key << " is missing from the asset table";
      EXPECT_TRUE(*packed == qz::test::slurp(e.path())) << key;
      ++count;
    }
    // Without this, a loop that matched no file would pass without having compared anything.
    EXPECT_GT(count, 0);
  }
}

}  // namespace
