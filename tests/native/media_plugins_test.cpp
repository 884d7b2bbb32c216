// The program's own GStreamer elements reach the web process through GST_PLUGIN_PATH: the folder beside the
// executable goes first, the user's entries stay after it in their order, and nothing changes when the build
// made no such folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/media_plugins.h"

namespace {

namespace fs = std::filesystem;

// One input and result for with_plugin_dir_first. nullopt means the variable is not set, which
// differs from set but empty.
struct PathCase {
  const char* what;
  std::optional<std::string> current;
  std::string expected;
};

TEST(MediaPlugins, PutsOurFolderFirstAndKeepsTheOthers) {
  const std::string ours = "/opt/app/gst-plugins";
  // The result has no empty entries and names our folder once. ":/a::/b:" splits into "", "/a",
  // "", "/b", "", of which "/a" and "/b" remain behind ours. "Unset" and "empty" give our folder
  // alone, without a trailing colon.
  const PathCase cases[] = {
      {"unset", std::nullopt, ours},
      {"empty", std::string(""), ours},
      {"one entry", std::string("/usr/local/gst"), ours + ":/usr/local/gst"},
      {"several, order kept", std::string("/a:/b:/c"), ours + ":/a:/b:/c"},
      {"empty entries dropped", std::string(":/a::/b:"), ours + ":/a:/b"},
      {"ours already listed later", std::string("/a:" + ours + ":/b"), ours + ":/a:/b"},
      {"ours already first", std::string(ours + ":/a"), ours + ":/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::with_plugin_dir_first(c.current, ours), c.expected) << c.what;
}

// The two variables as found, and the assignments wanted in return. `expected` is a vector, so the
// order of the assignments is compared too.
struct SettingsCase {
  const char* what;
  std::optional<std::string> plain;
  std::optional<std::string> versioned;
  std::vector<std::pair<std::string, std::string>> expected;
};

TEST(MediaPlugins, PutsOurFolderFirstOnWhicheverNameGStreamerReads) {
  const std::string ours = "/opt/app/gst-plugins";
  // GStreamer reads GST_PLUGIN_PATH_1_0 first and falls back to the plain name only when that is
  // unset. A versioned variable without our folder would therefore hide it, so it gets an
  // assignment whenever it is set, even when empty. When it is unset, no assignment may create it,
  // while the plain name is assigned in every row.
  const SettingsCase cases[] = {
      {"neither set", std::nullopt, std::nullopt, {{"GST_PLUGIN_PATH", ours}}},
      {"plain only", std::string("/a"), std::nullopt, {{"GST_PLUGIN_PATH", ours + ":/a"}}},
      {"versioned only",
       std::nullopt,
       std::string("/v"),
       {{"GST_PLUGIN_PATH", ours}, {"GST_PLUGIN_PATH_1_0", ours + ":/v"}}},
      {"both",
       std::string("/a"),
       std::string("/v:/w"),
       {{"GST_PLUGIN_PATH", ours + ":/a"}, {"GST_PLUGIN_PATH_1_0", ours + ":/v:/w"}}},
      {"versioned set but empty",
       std::string("/a"),
       std::string(""),
       {{"GST_PLUGIN_PATH", ours + ":/a"}, {"GST_PLUGIN_PATH_1_0", ours}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    // Copied into pairs so that the whole list can be compared at once; a missing, extra or
    // reordered assignment fails the row.
    for (const auto& s : qz::plugin_path_settings(c.plain, c.versioned, ours)) got.emplace_back(s.name, s.value);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// The environment belongs to the whole process, so both variables are saved before a test and put
// back afterwards. Each test starts with the versioned name unset and sets the plain one itself.
class MediaPluginsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* was = std::getenv("GST_PLUGIN_PATH");
    // Copied at once, because the pointer from getenv may stop being valid when the variable is
    // changed. nullopt records that it was not set.
    saved_ = was ? std::optional<std::string>(was) : std::nullopt;
    const char* was_1_0 = std::getenv("GST_PLUGIN_PATH_1_0");
    saved_1_0_ = was_1_0 ? std::optional<std::string>(was_1_0) : std::nullopt;
    ::unsetenv("GST_PLUGIN_PATH_1_0");
    dir_ = fs::temp_directory_path() / ("qz-media-plugins-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A variable that was absent has to be removed again; setting it to "" would leave a different
    // environment behind.
    if (saved_) {
      ::setenv("GST_PLUGIN_PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("GST_PLUGIN_PATH");
    }
    if (saved_1_0_) {
      ::setenv("GST_PLUGIN_PATH_1_0", saved_1_0_->c_str(), 1);
    } else {
      ::unsetenv("GST_PLUGIN_PATH_1_0");
    }
    fs::remove_all(dir_);
  }
  std::optional<std::string> saved_;
  std::optional<std::string> saved_1_0_;
  fs::path dir_;
};

TEST_F(MediaPluginsEnv, TheFolderBesideTheProgramGoesFirst) {
  // SetUp makes only the outer folder. This subfolder is what makes the call below change
  // anything.
  fs::create_directories(dir_ / qz::kMediaPluginsFolder);
  ::setenv("GST_PLUGIN_PATH", "/elsewhere", 1);
  qz::use_bundled_media_plugins(dir_);
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), (dir_ / qz::kMediaPluginsFolder).string() + ":/elsewhere");
  // With only the plain name in use, the versioned one must not appear, or it would take
  // precedence from then on.
  EXPECT_EQ(std::getenv("GST_PLUGIN_PATH_1_0"), nullptr);
  ::setenv("GST_PLUGIN_PATH_1_0", "/versioned", 1);
  // By now the plain variable already begins with our folder; this second call is there for the
  // versioned one.
  qz::use_bundled_media_plugins(dir_);
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH_1_0")), (dir_ / qz::kMediaPluginsFolder).string() + ":/versioned");
}

TEST_F(MediaPluginsEnv, NoFolderLeavesThePathAlone) {
  ::setenv("GST_PLUGIN_PATH", "/elsewhere", 1);
  // Two ways of having no folder: the directory exists but lacks the subfolder, and no directory
  // is given at all. Both must leave the variable as it was.
  qz::use_bundled_media_plugins(dir_);
  qz::use_bundled_media_plugins(std::nullopt);
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), "/elsewhere");
  ::unsetenv("GST_PLUGIN_PATH");
  qz::use_bundled_media_plugins(dir_);
  // Unset must stay unset, not become an empty string.
  EXPECT_EQ(std::getenv("GST_PLUGIN_PATH"), nullptr);
}

}  // namespace
