// The page bridge: the per-run invoke key, who counts as an application page, the message and answer
// formats, and where a navigation may go.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/shell.h"
#include "test_files.h"

namespace {

using nlohmann::json;

TEST(InvokeKey, FreshHexKeyEveryRun) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    const std::string k = qz::new_invoke_key();
    EXPECT_EQ(k.size(), 64u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << k;
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(InvokeKey, OnlyTheExactKeyMatches) {
  const std::string key = qz::new_invoke_key();
  std::string last_changed = key;
  last_changed.back() = last_changed.back() == '0' ? '1' : '0';
  struct Case {
    std::string given;
    bool match;
  };
  const std::vector<Case> cases = {
      {key, true},        {"", false},           {key.substr(0, 63), false},
      {key + "0", false}, {last_changed, false}, {std::string(64, '0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::invoke_key_matches(key, c.given), c.match) << c.given;
  EXPECT_FALSE(qz::invoke_key_matches("", ""));
}

TEST(AppOrigin, OnlyTheExactOriginCounts) {
  struct Case {
    const char* uri;
    bool app;
  };
  const std::vector<Case> cases = {
      {"qz-app://localhost/index.html", true},
      {"qz-app://localhost/", true},
      {"qz-app://localhost", true},
      {"qz-app://localhost/#/classroom/1", true},
      {"qz-app://localhost.evil/", false},
      {"qz-app://localhost:8080/", false},
      {"qz-app://other/index.html", false},
      {"http://localhost/index.html", false},
      {"data:text/html,x", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::is_app_origin_uri(c.uri), c.app) << c.uri;
  EXPECT_EQ(qz::app_url("index.html"), "qz-app://localhost/index.html");
}

TEST(StartScript, CarriesTheKeyOnceInsideItsClosure) {
  const std::string key = qz::new_invoke_key();
  const std::string script = qz::bridge_start_script(key, true);
  const auto first = script.find(key);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(script.find(key, first + 1), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos) << "an unfilled placeholder";
  EXPECT_NE(script.find("handlers['qzInvoke']"), std::string::npos);
  EXPECT_NE(script.find("'qz-app://localhost/'"), std::string::npos);
  EXPECT_EQ(script.rfind("(function () {", 0), 0u);  // one closure, nothing global but the four names
}

TEST(StartScript, TellsThePageWhetherTheViewComposites) {
  for (const bool compositing : {true, false}) {
    const std::string script = qz::bridge_start_script(qz::new_invoke_key(), compositing);
    EXPECT_NE(script.find(compositing ? "'on' !== 'off'" : "'off' !== 'off'"), std::string::npos) << compositing;
    EXPECT_EQ(script.find('@'), std::string::npos) << "an unfilled placeholder";
  }
}

TEST(StartScript, IsTheScriptFileByteForByte) {
  // Compiled in when the build is configured: an edit of the file that did not reach the program, or an
  // embedding that changed a byte, shows here.
  const std::string file = qz::test::slurp(std::filesystem::path(QZ_SOURCE_DIR) / "src/platform/linux/bridge-start.js");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(qz::bridge_start_template(), file);
}

TEST(InvokeMessage, ReadsOnlyWellFormedMessages) {
  auto m = qz::parse_invoke_message(R"({"key":"k","cmd":"load_settings","args":{"a":1}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->key, "k");
  EXPECT_EQ(m->cmd, "load_settings");
  EXPECT_EQ(m->args, json({{"a", 1}}));
  auto no_args = qz::parse_invoke_message(R"({"key":"k","cmd":"x"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, json::object());
  for (const char* bad : {"", "[]", "{}", R"({"cmd":"x"})", R"({"key":"k"})", R"({"key":1,"cmd":"x"})",
                          R"({"key":"k","cmd":null})", "{\"key\":\"k\",\"cmd\":\"x\""})
    EXPECT_FALSE(qz::parse_invoke_message(bad)) << bad;
}

// JSON.stringify writes half of a surrogate pair as an escape of its own ("\ud83d"), which the JSON
// reader refuses; it is read as U+FFFD, so the key check still decides about the call.
TEST(InvokeMessage, ReadsUnpairedSurrogateEscapesAsReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\ud83d")", "a\uFFFD"},
      {R"("\udc00b")", "\uFFFDb"},
      {R"("\uD83D")", "\uFFFD"},
      {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
      {R"("\ud83d\u0041")", "\uFFFDA"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      // An escaped backslash followed by "ud83d" is text, not an escape.
      {R"("\\ud83d\ud83d")", "\\ud83d\uFFFD"},
      {R"("\\\ud83d")", "\\\uFFFD"},
      {R"("q\"\ud83d")", "q\"\uFFFD"},
  };
  for (const auto& [escaped, text] : cases) {
    const std::string raw = R"({"key":"k","cmd":"c","args":{"t":)" + escaped + "}}";
    auto m = qz::parse_invoke_message(raw);
    ASSERT_TRUE(m) << raw;
    EXPECT_EQ(m->args, json({{"t", text}})) << raw;
  }
  // In names and in the key as well: such a key never matches.
  auto m = qz::parse_invoke_message(R"({"key":"\ud83d","cmd":"c\udbff","args":{"\udfff":1}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->key, "\uFFFD");
  EXPECT_EQ(m->cmd, "c\uFFFD");
  EXPECT_EQ(m->args, json({{"\uFFFD", 1}}));
  // What is not JSON for another reason stays refused.
  for (const char* bad : {R"({"key":"k","cmd":"c","args":"\ud83d)", R"({"key":"k","cmd":"c\ud83d","args":{x}})"})
    EXPECT_FALSE(qz::parse_invoke_message(bad)) << bad;
}

TEST(AnswerEnvelope, ResolutionOrRejectionText) {
  nlohmann::ordered_json v;
  v["z"] = 1;
  v["a"] = "中";
  EXPECT_EQ(qz::answer_envelope(qz::CommandResult(v)), R"({"ok":true,"value":{"z":1,"a":"中"}})");
  EXPECT_EQ(qz::answer_envelope(qz::CommandResult(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(qz::answer_envelope(qz::fail("Command x not found")), R"({"ok":false,"error":"Command x not found"})");
  // Text that is not UTF-8 does not lose the answer.
  EXPECT_EQ(qz::answer_envelope(qz::fail("bad \xFF byte")), "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(Navigation, TheWindowStaysOnTheApp) {
  using V = qz::NavigationVerdict;
  struct Case {
    const char* uri;
    bool new_window;
    V verdict;
  };
  const std::vector<Case> cases = {
      {"qz-app://localhost/index.html", false, V::Stay},
      {"qz-app://localhost/index.html", true, V::Refuse},
      {"blob:qz-app://localhost/5e1c", false, V::Stay},
      {"about:blank", false, V::Stay},
      {"https://example.com/", false, V::OpenOutside},
      {"https://example.com/", true, V::OpenOutside},
      {"http://127.0.0.1:8787/", false, V::OpenOutside},
      {"mailto:a@b.c", false, V::OpenOutside},
      {"tel:123", false, V::OpenOutside},
      {"file:///etc/passwd", false, V::Refuse},
      {"data:text/html,<script>1</script>", false, V::Refuse},
      {"javascript:void(0)", false, V::Refuse},
      {"qz-app://other/", false, V::Refuse},
      {"blob:https://example.com/1", false, V::Refuse},
      {"", false, V::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::navigation_verdict(c.uri, c.new_window), c.verdict) << c.uri;
}

TEST(WebViewProfile, UnderThePerUserDataFolderByIdentifier) {
  EXPECT_EQ(qz::webview_profile_dir(std::filesystem::path("/home/u/.local/share"), "com.corvane.student"),
            std::filesystem::path("/home/u/.local/share/com.corvane.student/webview"));
  EXPECT_FALSE(qz::webview_profile_dir(std::nullopt, "com.corvane.student"));
}

}  // namespace
