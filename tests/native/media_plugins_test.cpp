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

#include "platform/media_plugins.h"

namespace {

namespace fs = std::filesystem;

struct PathCase {
  const char* what;
  std::optional<std::string> current;
  std::string expected;
};

TEST(MediaPlugins, PutsOurFolderFirstAndKeepsTheOthers) {
  const std::string ours = "/opt/app/gst-plugins";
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

class MediaPluginsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* was = std::getenv("GST_PLUGIN_PATH");
    saved_ = was ? std::optional<std::string>(was) : std::nullopt;
    dir_ = fs::temp_directory_path() / ("qz-media-plugins-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("GST_PLUGIN_PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("GST_PLUGIN_PATH");
    }
    fs::remove_all(dir_);
  }
  std::optional<std::string> saved_;
  fs::path dir_;
};

TEST_F(MediaPluginsEnv, TheFolderBesideTheProgramGoesFirst) {
  fs::create_directories(dir_ / qz::kMediaPluginsFolder);
  ::setenv("GST_PLUGIN_PATH", "/elsewhere", 1);
  qz::use_bundled_media_plugins(dir_);
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), (dir_ / qz::kMediaPluginsFolder).string() + ":/elsewhere");
}

TEST_F(MediaPluginsEnv, NoFolderLeavesThePathAlone) {
  ::setenv("GST_PLUGIN_PATH", "/elsewhere", 1);
  qz::use_bundled_media_plugins(dir_);
  qz::use_bundled_media_plugins(std::nullopt);
  EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_PATH")), "/elsewhere");
  ::unsetenv("GST_PLUGIN_PATH");
  qz::use_bundled_media_plugins(dir_);
  EXPECT_EQ(std::getenv("GST_PLUGIN_PATH"), nullptr);
}

}  // namespace
