// The per-user folders of the Linux form: the XDG variables when absolute, else places under the home folder,
// which is $HOME when absolute (as GLib takes it) and only otherwise the account's record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/user_folders.h"

namespace {

namespace fs = std::filesystem;

// Sets (or, for nothing, unsets) environment variables for one scope and puts the old values back after it.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::pair<const char*, std::optional<std::string>>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(UserFolders, HomeFromTheEnvironmentFirstThenTheAccount) {
  const auto account = qz::account_home_dir();
  ASSERT_TRUE(account) << "the test account has no home in the password database";
  const fs::path elsewhere = "/tmp/qz-home-elsewhere";
  ASSERT_NE(*account, elsewhere);

  const struct {
    std::optional<std::string> home, data, state;
    fs::path roaming, local;
  } cases[] = {
      // A clean profile: HOME alone moves every per-user folder.
      {elsewhere.string(), std::nullopt, std::nullopt, elsewhere / ".local/share", elsewhere / ".local/state"},
      // The XDG variables still win when absolute; relative ones are ignored.
      {elsewhere.string(), "/tmp/qz-xdg-data", "state", "/tmp/qz-xdg-data", elsewhere / ".local/state"},
      // A HOME that is empty, relative or missing leaves the account's home.
      {"", std::nullopt, std::nullopt, *account / ".local/share", *account / ".local/state"},
      {"relative/home", std::nullopt, std::nullopt, *account / ".local/share", *account / ".local/state"},
      {std::nullopt, std::nullopt, std::nullopt, *account / ".local/share", *account / ".local/state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    ScopedEnv env({{"HOME", c.home}, {"XDG_DATA_HOME", c.data}, {"XDG_STATE_HOME", c.state}});
    const auto source = qz::system_folder_source();
    EXPECT_EQ(source->roaming_data_dir(), c.roaming);
    EXPECT_EQ(source->local_data_dir(), c.local);
  }
}

}  // namespace
