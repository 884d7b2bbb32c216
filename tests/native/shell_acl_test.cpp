// The permission list and the shell's own commands behind it: what the page of window "main" may call,
// and what every other shell command name gets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "platform/event_queue.h"
#include "platform/opener.h"
#include "platform/shell_commands.h"

namespace {

using nlohmann::json;

// The list is checked as a whole, so adding or dropping a permission means changing the total and
// the group count here as well.
TEST(PermissionList, NinetyFiveLocalEntriesForWindowMain) {
  const auto& list = qz::builtin_permission_list();
  ASSERT_EQ(list.allowed.size(), 95u);
  std::map<std::string, int> per_group;
  std::set<std::string> names;
  for (const auto& e : list.allowed) {
    // insert reports false in `second` for a name already present, which catches a command listed
    // twice even when the total still fits.
    EXPECT_TRUE(names.insert(e.command).second) << "duplicate " << e.command;
    // The group is the text before the bar: "event|emit" counts under "event". A name without a
    // bar would become its own group and break the map comparison below.
    per_group[e.command.substr(0, e.command.find('|'))]++;
    EXPECT_EQ(e.context, "local") << e.command;
    EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << e.command;
    EXPECT_TRUE(e.webviews.empty()) << e.command;
  }
  // These counts add up to the 95 above. Comparing whole maps also catches a group that is missing
  // or new.
  const std::map<std::string, int> expected = {{"app", 8},     {"event", 4},  {"image", 5},     {"menu", 22},
                                               {"opener", 3},  {"path", 8},   {"resources", 1}, {"tray", 12},
                                               {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_group, expected);
  for (const char* c : {"event|emit", "event|emit_to", "event|listen", "event|unlisten", "opener|open_url",
                        "opener|reveal_item_in_dir", "opener|open_path", "window|title", "app|version"})
    EXPECT_TRUE(list.allows(c, "main")) << c;
  // No setter of window state, nothing for another window.
  for (const char* c : {"window|set_title", "window|set_size", "window|close", "webview|print", "app|app_hide"})
    EXPECT_FALSE(list.allows(c, "main")) << c;
  EXPECT_FALSE(list.allows("event|listen", "other"));
}

// The three texts fail at different depths: wrong top-level type, a command that is not a string,
// and no JSON at all. Each must surface as std::runtime_error, so a JSON library exception that
// escaped unchanged would fail here.
TEST(PermissionList, MalformedDocumentsAreRefused) {
  EXPECT_THROW(qz::parse_permission_list("[]"), std::runtime_error);
  EXPECT_THROW(qz::parse_permission_list("{\"allowed\":[{\"command\":1}]}"), std::runtime_error);
  EXPECT_THROW(qz::parse_permission_list("not json"), std::runtime_error);
}

// Stands in for the desktop launcher: it records what would have been opened and reports success,
// so the tests start no program and can still see what got past the opener's checks.
class NoLaunch : public qz::Launcher {
 public:
  qz::Result<void> open_uri(const std::string& uri) override { return note(uri); }
  qz::Result<void> open_file(const std::filesystem::path& p) override { return note(p.string()); }
  qz::Result<void> reveal(const std::filesystem::path& p) override { return note(p.string()); }
  std::vector<std::string> launched;

 private:
  qz::Result<void> note(std::string s) {
    launched.push_back(std::move(s));
    return {};
  }
};

// Members are built in declaration order, which matters here: opener needs launcher, and commands
// needs both listeners and opener. GoogleTest makes a new fixture for each test, so the registry
// and the launch record start empty.
class ShellCommandsTest : public ::testing::Test {
 protected:
  std::shared_ptr<NoLaunch> launcher = std::make_shared<NoLaunch>();
  qz::Opener opener{qz::builtin_permission_list().opener_url_scope, std::nullopt, launcher};
  qz::ListenerRegistry listeners;
  qz::ShellCommands commands{qz::builtin_permission_list(), listeners, opener, "main"};
};

TEST_F(ShellCommandsTest, AnswersOrRefusesEachName) {
  struct Case {
    const char* name;
    json args;
    bool ok;
    const char* text;  // expected failure text
  };
  // Permission is settled before anything else: names off the list get the ACL text whatever their
  // arguments, and matching is exact, so a "plugin:" prefix or a capital letter is enough to be
  // refused. Only listed names get as far as "not found", argument errors or the opener's own
  // refusals.
  const std::vector<Case> cases = {
      {"window|set_title", {{"value", "x"}}, false, "Command window|set_title not allowed by ACL"},
      {"window|set_size", json::object(), false, "Command window|set_size not allowed by ACL"},
      {"plugin:event|listen", json::object(), false, "Command plugin:event|listen not allowed by ACL"},
      {"event|Listen", json::object(), false, "Command event|Listen not allowed by ACL"},
      {"fs|read_file", json::object(), false, "Command fs|read_file not allowed by ACL"},
      {"|", json::object(), false, "Command | not allowed by ACL"},
      // Granted, but not a command of this shell.
      {"window|title", json::object(), false, "Command window|title not found"},
      {"event|listen",
       {{"event", "qz-ai-chat-stream"}},
       false,
       "invalid args `handler` for command `event|listen`: command event|listen missing required key handler"},
      {"event|listen",
       {{"event", "bad name"}, {"handler", 1}},
       false,
       "invalid args `event` for command `event|listen`: invalid event name `bad name`"},
      {"event|unlisten", {{"event", "x"}, {"eventId", -1}}, false, nullptr},
      {"opener|open_url", {{"url", "file:///etc/passwd"}}, false, "Not allowed to open url file:///etc/passwd"},
      {"opener|open_path", {{"path", "/etc/passwd"}}, false, "Not allowed to open path /etc/passwd"},
      {"opener|open_url", {{"url", "mailto:a@b.c"}}, true, nullptr},
  };
  for (const auto& c : cases) {
    const auto out = commands.handle(c.name, c.args);
    EXPECT_EQ(out.ok(), c.ok) << c.name << " " << out.error();
    // A null text leaves the failure wording unchecked, as for the negative eventId; only the ok
    // flag counts there.
    if (c.text) {
      EXPECT_EQ(out.error(), c.text) << c.name;
    }
  }
  // All cases share one launcher, so this also proves that the refused file URL and path never
  // reached it.
  EXPECT_EQ(launcher->launched, std::vector<std::string>{"mailto:a@b.c"});
}

TEST_F(ShellCommandsTest, ListenAndUnlistenKeepTheRegistry) {
  // Both calls listen to the same event and differ only in the handler. Each must get its own id,
  // since the id is what later picks the registration to remove.
  const auto a =
      commands.handle("event|listen", {{"event", "qz-ai-chat-stream"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  const auto b =
      commands.handle("event|listen", {{"event", "qz-ai-chat-stream"}, {"target", {{"kind", "Any"}}}, {"handler", 9}});
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a.value().is_number_unsigned());
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(listeners.listeners_of("qz-ai-chat-stream").size(), 2u);

  // The id goes back exactly as listen returned it, together with the event name it was issued
  // for.
  const auto off = commands.handle("event|unlisten", {{"event", "qz-ai-chat-stream"}, {"eventId", a.value()}});
  ASSERT_TRUE(off.ok());
  EXPECT_TRUE(off.value().is_null());
  const auto left = listeners.listeners_of("qz-ai-chat-stream");
  ASSERT_EQ(left.size(), 1u);
  // Handler 9 came from the second call, so the entry removed was the one named by the id and not
  // simply the latest.
  EXPECT_EQ(left[0].handler, 9u);
  // Unlistening an id under another event name removes nothing.
  ASSERT_TRUE(commands.handle("event|unlisten", {{"event", "other"}, {"eventId", b.value()}}).ok());
  EXPECT_EQ(listeners.listeners_of("qz-ai-chat-stream").size(), 1u);
}

// The list is the same one the fixture uses; only the window label differs. The ACL text shows
// that the refusal comes from the label and not from the arguments.
TEST(ShellCommandsWindow, AnotherWindowGetsNothing) {
  auto launcher = std::make_shared<NoLaunch>();
  qz::Opener opener{qz::builtin_permission_list().opener_url_scope, std::nullopt, launcher};
  qz::ListenerRegistry listeners;
  qz::ShellCommands commands{qz::builtin_permission_list(), listeners, opener, "popup"};
  EXPECT_EQ(commands.handle("event|listen", {{"event", "e"}, {"handler", 1}}).error(),
            "Command event|listen not allowed by ACL");
}

}  // namespace
