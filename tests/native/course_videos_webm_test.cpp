// A lesson the window recorded as WebM (a WebKit on a newer GStreamer: VP8 and Vorbis into webmmux), joined by the
// command in the first run's place as one WebM; a lesson recorded partly as MP4 and partly as WebM, and a WebM run
// no join can read, each keep every run as it was.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>

#include "commands/commands.h"
#include "course_folder.h"
#include "gst_runs.h"
#include "media_probe.h"
#include "platform/user_folders.h"
#include "platform/video_join.h"
#include "test_files.h"
#include "webm_blocks.h"

namespace fs = std::filesystem;

namespace {

using qz::test::count;
using qz::test::packets;
using qz::test::slurp;
using qz::test::spit;
using qz::test::track_end;

// A run of `seconds` of test picture (10 frames a second) and tone, as the window's recorder writes it: WebM from a
// WebM-recording WebKit, else MP4 fragments.
void make_run(const fs::path& file, int seconds) {
  const bool webm = file.extension() == ".webm";
  const std::string picture = "videotestsrc num-buffers=" + std::to_string(seconds * 10) +
                              " ! video/x-raw,width=320,height=240,framerate=10/1 ! ";
  const std::string tone = "audiotestsrc num-buffers=" + std::to_string(seconds * 48000 / 1024) +
                           " samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=1 ! ";
  qz::test::play_into_file(webm ? "webmmux name=mux streamable=true ! filesink name=out " + picture +
                                      "vp8enc target-bitrate=1200000 deadline=1 ! mux. " + tone + "vorbisenc ! mux."
                                : "mp4mux name=mux fragment-duration=1000 ! filesink name=out " + picture +
                                      "openh264enc ! h264parse ! mux. " + tone + "voaacenc ! aacparse ! mux.",
                           file, 60);
}

std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = slurp(e.path());
  return out;
}

class CourseVideosWebm : public qz::test::CourseFolderTest {};

TEST_F(CourseVideosWebm, TwoRunsBecomeOneWebmInTheFirstRunsPlace) {
  make_run(folder_ / "video-s.webm", 2);
  make_run(folder_ / "video-s-2.webm", 3);
  spit(folder_ / "meta.json", "{}");

  const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", "video-s.webm", 2);
  ASSERT_TRUE(out.ok()) << out.error();
  const fs::path joined = folder_ / "video-s.webm";
  EXPECT_EQ(out.value(), fs::file_size(joined));
  EXPECT_EQ(slurp(joined).substr(0, 4), std::string("\x1a\x45\xdf\xa3", 4)) << "a WebM file";
  const std::vector<qz::test::Packet> all = packets(joined);
  EXPECT_EQ(count(all, "video"), 50U) << "every picture of both runs, once";
  EXPECT_NEAR(track_end(all, "video"), 5.0, 0.2) << "as long as both runs";
  EXPECT_NEAR(track_end(all, "audio"), 5.0, 0.2);
  std::set<std::string> names;
  for (const auto& [name, bytes] : contents(folder_)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"video-s.webm", "meta.json"}));
}

// Lessons whose join must fail and keep every file of the folder byte for byte, naming what it could not join.
struct KeptCase {
  const char* label;
  std::vector<const char*> runs;
  const char* page_names;  // the first run's name the page joins
  const char* named;       // what the failure names
  bool damage_second = false;
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.label; }

class JoinKeepsEveryRun : public CourseVideosWebm, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(JoinKeepsEveryRun, FailsNamingTheRunAndRemovesNothing) {
  const KeptCase& c = GetParam();
  for (const char* run : c.runs) make_run(folder_ / run, 2);
  if (c.damage_second) {
    // Its later blocks name a track the file does not have: the demuxer drops them without a word.
    std::string bytes = slurp(folder_ / c.runs[1]);
    const std::vector<qz::test::Element> blocks = qz::test::blocks_of(bytes);
    for (std::size_t i = blocks.size() / 2; i < blocks.size(); ++i) bytes[blocks[i].body] = '\x89';  // track 9
    spit(folder_ / c.runs[1], bytes);
  }
  const std::map<std::string, std::string> before = contents(folder_);

  const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", c.page_names, c.runs.size());
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find(c.named), std::string::npos) << out.error();
  EXPECT_EQ(contents(folder_), before) << "every run kept as it was, nothing left over";
}

INSTANTIATE_TEST_SUITE_P(Table, JoinKeepsEveryRun,
                         ::testing::Values(KeptCase{"an MP4 run before a resume recorded as WebM",
                                                    {"video-s.mp4", "video-s.webm", "video-s-2.webm"},
                                                    "video-s.webm",
                                                    "video-s.mp4"},
                                           KeptCase{"a WebM run beside an MP4 lesson",
                                                    {"video-s.mp4", "video-s.webm"},
                                                    "video-s.mp4",
                                                    "video-s.webm"},
                                           KeptCase{"a WebM run no join can read",
                                                    {"video-s.webm", "video-s-2.webm"},
                                                    "video-s.webm",
                                                    "第 2 段录像（video-s-2.webm）",
                                                    true}),
                         [](const ::testing::TestParamInfo<KeptCase>& info) { return std::to_string(info.index); });

}  // namespace
