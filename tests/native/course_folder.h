#pragma once
// A course folder "c1" under a data folder of its own, with the real joiner: where the course-video commands work.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "core/command_env.h"
#include "core/folders.h"
#include "platform/video_join.h"

namespace qz::test {

// The names in `folder`.
inline std::set<std::string> entries(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class CourseFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    root_ = std::filesystem::temp_directory_path() / ("qz-course-folder-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_ / "app");
    env_.folders = std::make_shared<qz::FixedFolderSource>(root_ / "app", root_ / "roaming", root_ / "local");
    env_.video_joiner = qz::gstreamer_video_joiner();
    folder_ = root_ / "app" / "data" / "courses" / "c1";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  std::filesystem::path folder_;
  qz::CommandEnv env_;
};

}  // namespace qz::test
