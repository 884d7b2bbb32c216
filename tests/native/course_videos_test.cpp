// A lesson's recorded runs joined into one video, and taken away when the pupil chose not to be recorded. The runs
// are made here as the window's recorder makes them: H.264 and AAC in MP4 fragments of one second, whose header
// carries no total length. ffprobe judges the joined file, as it judges what the cloud received.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/data_folder.h"
#include "course_folder.h"
#include "gst_runs.h"
#include "mp4_damage.h"
#include "platform/user_folders.h"
#include "platform/video_join.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using qz::test::entries;
using qz::test::slurp;
using qz::test::spit;

// A run of `seconds` of test picture (10 frames a second) and tone, fragmented as the recorder writes it.
void make_run(const fs::path& file, int seconds) {
  gst_init(nullptr, nullptr);
  const std::string frames = std::to_string(seconds * 10);
  const std::string audio_buffers = std::to_string(static_cast<int>(std::lround(seconds * 48000.0 / 1024)));
  const std::string description =
      "videotestsrc num-buffers=" + frames +
      " ! video/x-raw,width=320,height=240,framerate=10/1 ! openh264enc ! h264parse"
      " ! mp4mux name=mux fragment-duration=1000 ! filesink name=out"
      " audiotestsrc num-buffers=" +
      audio_buffers + " samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=1 ! voaacenc ! aacparse ! mux.";
  qz::test::play_into_file(description, file, 60);
}

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

struct Probe {
  double seconds = 0;
  std::set<std::string> kinds;
};

Probe probe(const fs::path& file) {
  Probe p;
  const std::string quoted = "'" + file.string() + "'";
  const std::string duration =
      run_command("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + quoted);
  p.seconds = std::atof(duration.c_str());
  const std::string kinds =
      run_command("ffprobe -v error -show_entries stream=codec_type -of default=nw=1:nk=1 " + quoted);
  for (std::size_t start = 0; start < kinds.size();) {
    const std::size_t end = kinds.find('\n', start);
    const std::string kind = kinds.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!kind.empty()) p.kinds.insert(kind);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return p;
}

class CourseVideos : public qz::test::CourseFolderTest {};

struct JoinCase {
  const char* label;
  std::vector<int> run_seconds;
  std::size_t cut_from_last = 0;    // bytes a crash cut off the end of the last run
  bool first_headers_only = false;  // the first run closed before its recorder delivered a sample
};

// Cuts a run to what comes before its first fragment: the headers a recorder writes before any sample.
void keep_headers_only(const fs::path& run) {
  const std::string bytes = slurp(run);
  const std::size_t moof = bytes.find("moof");
  ASSERT_NE(moof, std::string::npos);
  fs::resize_file(run, moof - 4);
}

class JoinRuns : public CourseVideos, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinRuns, OneVideoAsLongAsTheRunsTogetherInTheFirstRunsPlace) {
  const JoinCase& c = GetParam();
  const std::vector<std::string> names = {"video-s.mp4", "video-s-2.mp4", "video-s-3.mp4"};
  double sum = 0;
  for (std::size_t i = 0; i < c.run_seconds.size(); ++i) make_run(folder_ / names[i], c.run_seconds[i]);
  if (c.cut_from_last > 0) {
    const fs::path last = folder_ / names[c.run_seconds.size() - 1];
    fs::resize_file(last, fs::file_size(last) - c.cut_from_last);
  }
  if (c.first_headers_only) keep_headers_only(folder_ / names[0]);
  for (std::size_t i = c.first_headers_only ? 1 : 0; i < c.run_seconds.size(); ++i) {
    const Probe run = probe(folder_ / names[i]);
    ASSERT_GT(run.seconds, 0.5) << names[i];
    sum += run.seconds;
  }
  spit(folder_ / "meta.json", "{}");

  const qz::CommandResult out =
      qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", static_cast<std::uint64_t>(c.run_seconds.size()));
  ASSERT_TRUE(out.ok()) << out.error();
  const fs::path joined = folder_ / "video-s.mp4";
  EXPECT_EQ(out.value(), fs::file_size(joined));
  const Probe whole = probe(joined);
  EXPECT_NEAR(whole.seconds, sum, 0.35) << "the joined video must hold every run";
  EXPECT_EQ(whole.kinds, (std::set<std::string>{"video", "audio"}));
  // The later runs are in the joined file now; nothing else in the folder changed, and nothing is left over.
  EXPECT_EQ(entries(folder_), (std::set<std::string>{"video-s.mp4", "meta.json"}));
}

INSTANTIATE_TEST_SUITE_P(Table, JoinRuns,
                         ::testing::Values(JoinCase{"two", {2, 3}}, JoinCase{"three", {2, 1, 2}},
                                           JoinCase{"one run alone", {3}},
                                           JoinCase{"last cut by a crash", {2, 3}, 3000},
                                           JoinCase{"first of headers only", {2, 3}, 0, true}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) { return std::to_string(info.index); });

TEST_F(CourseVideos, RunsWithoutOneSampleAreNoVideoAndGo) {
  // A disk full from the start: the first run of headers only, the next left as 0 bytes.
  make_run(folder_ / "video-s.mp4", 2);
  keep_headers_only(folder_ / "video-s.mp4");
  spit(folder_ / "video-s-2.mp4", "");
  spit(folder_ / "meta.json", "{}");

  const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), 0u) << "no video";
  EXPECT_EQ(entries(folder_), std::set<std::string>{"meta.json"});
}

TEST_F(CourseVideos, ALessonWithoutAnyRunFailsAndKeepsTheOthersRuns) {
  make_run(folder_ / "video-s.mp4", 2);
  make_run(folder_ / "video-s-2.mp4", 2);
  const std::string first = slurp(folder_ / "video-s.mp4");
  const std::string second = slurp(folder_ / "video-s-2.mp4");

  // A lesson without any run on disk has nothing to join.
  qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", "video-t.mp4", 1);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "合并录像失败: 视频文件不存在: " + (folder_ / "video-t.mp4").string());

  EXPECT_EQ(entries(folder_), (std::set<std::string>{"video-s.mp4", "video-s-2.mp4"}));
  EXPECT_EQ(slurp(folder_ / "video-s.mp4"), first);
  EXPECT_EQ(slurp(folder_ / "video-s-2.mp4"), second);
}

TEST_F(CourseVideos, ARunTheJoinCannotReadIsNamedAndEveryRunStaysAsItWas) {
  // A second run of bytes no recorder writes, and a lesson joined once and resumed whose joined first run the
  // demuxer finds no sample of: neither holds nothing for certain, so neither is left out, removed or written over.
  struct Case {
    const char* label;
    bool joined_first;
    const char* named;
  };
  for (const Case& c : {Case{"a second run that is no video", false, "第 2 段录像"},
                        Case{"an earlier join whose samples cannot be found", true, "第 1 段录像"}}) {
    SCOPED_TRACE(c.label);
    make_run(folder_ / "video-s.mp4", 2);
    if (c.joined_first) {
      make_run(folder_ / "video-s-2.mp4", 2);
      const qz::CommandResult first = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
      ASSERT_TRUE(first.ok()) << first.error();
      qz::test::point_chunks_past_the_end(folder_ / "video-s.mp4");
      make_run(folder_ / "video-s-2.mp4", 1);
    } else {
      spit(folder_ / "video-s-2.mp4", "not a video, just text that a broken disk left behind");
    }
    const std::string first = slurp(folder_ / "video-s.mp4");
    const std::string second = slurp(folder_ / "video-s-2.mp4");

    const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
    EXPECT_FALSE(out.ok()) << "a run the join could not read was left out";
    EXPECT_EQ(out.error().rfind("合并录像失败: ", 0), 0u) << out.error();
    EXPECT_NE(out.error().find(c.named), std::string::npos) << out.error();
    EXPECT_EQ(entries(folder_), (std::set<std::string>{"video-s.mp4", "video-s-2.mp4"}));
    EXPECT_TRUE(slurp(folder_ / "video-s.mp4") == first) << "the first run is kept byte for byte";
    EXPECT_TRUE(slurp(folder_ / "video-s-2.mp4") == second) << "the second run is kept byte for byte";
    for (const char* name : {"video-s.mp4", "video-s-2.mp4"}) fs::remove(folder_ / name);
  }
}

TEST_F(CourseVideos, JoinRefusesNamesOutsideTheCourseFolderAndNoRuns) {
  spit(root_ / "app" / "data" / "courses" / "video-s.mp4", "outside");
  for (const std::string name : {"../video-s.mp4", "", "..", "a/b.mp4", "c:video.mp4"}) {
    const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", name, 1);
    ASSERT_FALSE(out.ok()) << name;
    EXPECT_EQ(out.error().rfind("合并录像失败: 文件名不合法", 0), 0u) << out.error();
  }
  spit(folder_ / "video-s.mp4", "x");
  EXPECT_FALSE(qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 0).ok());
  qz::CommandEnv without = env_;
  without.video_joiner = nullptr;
  EXPECT_FALSE(qz::cmd::join_course_videos(without, "c1", "video-s.mp4", 1).ok());
  EXPECT_EQ(slurp(folder_ / "video-s.mp4"), "x");
}

TEST_F(CourseVideos, RemovalTakesEveryRunOfThatLessonAndNothingElse) {
  for (const char* name : {"video-s.mp4", "video-s-2.mp4", "video-s-10.mp4", "video-s-x.mp4", "video-s-02.mp4",
                           "video-s2.mp4", "video-s-2.webm", "video-t.mp4", "video-t-2.mp4", "meta.json"})
    spit(folder_ / name, name);
  fs::create_directories(folder_ / "video-s-3.mp4");
  fs::create_symlink(root_ / "elsewhere.mp4", folder_ / "video-s-4.mp4");
  spit(root_ / "elsewhere.mp4", "not in the course folder");

  const qz::CommandResult out = qz::cmd::remove_course_videos(env_, "c1", "video-s.mp4");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), 4u);
  EXPECT_EQ(entries(folder_),
            (std::set<std::string>{"video-s-x.mp4", "video-s-02.mp4", "video-s2.mp4", "video-s-2.webm", "video-t.mp4",
                                   "video-t-2.mp4", "meta.json", "video-s-3.mp4"}));
  // A link is taken away itself, never what it points to.
  EXPECT_EQ(slurp(root_ / "elsewhere.mp4"), "not in the course folder");

  // Nothing left of the lesson: removing again finds nothing and still succeeds.
  const qz::CommandResult again = qz::cmd::remove_course_videos(env_, "c1", "video-s.mp4");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), 0u);
}

TEST_F(CourseVideos, RemovalRefusesNamesThatAreNotPlain) {
  spit(root_ / "app" / "data" / "courses" / "video-s.mp4", "outside");
  for (const std::string name : {"../video-s.mp4", "", "..", ".", "a\\b.mp4", "c:video.mp4"}) {
    const qz::CommandResult out = qz::cmd::remove_course_videos(env_, "c1", name);
    ASSERT_FALSE(out.ok()) << name;
    EXPECT_EQ(out.error().rfind("删除录像失败: 文件名不合法", 0), 0u) << out.error();
  }
  EXPECT_TRUE(fs::exists(root_ / "app" / "data" / "courses" / "video-s.mp4"));
}

}  // namespace
