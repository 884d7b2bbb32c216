// The join fed WebM runs as a WebKit on a newer GStreamer records them (VP8 and Vorbis from vp8enc and vorbisenc,
// into webmmux writing to a stream it cannot seek back in), alone and beside the MP4 runs of an older one. ffprobe
// and ffmpeg judge the joined file, as the cloud's players would.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gst_runs.h"
#include "media_probe.h"
#include "platform/video_join.h"
#include "test_files.h"
#include "webm_blocks.h"

namespace fs = std::filesystem;

namespace {

using qz::test::blocks_of;
using qz::test::count;
using qz::test::decode_errors;
using qz::test::Element;
using qz::test::Packet;
using qz::test::packets;
using qz::test::quoted;
using qz::test::run_command;
using qz::test::slurp;
using qz::test::spit;
using qz::test::track_end;

struct RunSpec {
  bool webm = true;
  int seconds = 3;
  int width = 320;
  int height = 240;
  int sound_seconds = 0;  // none: as long as the picture
  bool opus = false;      // the page's first choice, where the recorder has Opus
};

// A run as the window's recorder writes it: VP8 and Vorbis into a WebM stream, or H.264 and AAC in MP4 fragments.
void make_run(const fs::path& file, const RunSpec& run) {
  const int fps = 10;
  const int sound = run.sound_seconds > 0 ? run.sound_seconds : run.seconds;
  const std::string picture = "videotestsrc num-buffers=" + std::to_string(run.seconds * fps) +
                              " ! video/x-raw,width=" + std::to_string(run.width) +
                              ",height=" + std::to_string(run.height) + ",framerate=10/1 ! ";
  const std::string tone = "audiotestsrc num-buffers=" + std::to_string(sound * 48000 / 1024) +
                           " samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=1 ! ";
  const std::string description = run.webm
                                      ? "webmmux name=mux streamable=true ! filesink name=out " + picture +
                                            "vp8enc target-bitrate=1200000 deadline=1 ! mux. " + tone +
                                            (run.opus ? "opusenc" : "vorbisenc") + " ! mux."
                                      : "mp4mux name=mux fragment-duration=1000 ! filesink name=out " + picture +
                                            "openh264enc ! h264parse ! mux. " + tone + "voaacenc ! aacparse ! mux.";
  qz::test::play_into_file(description, file, 120);
}

class WebmJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    folder_ = fs::temp_directory_path() / ("qz-webm-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path run_file(std::size_t i, bool webm = true) const {
    return folder_ / ("video-s-" + std::to_string(i + 1) + (webm ? ".webm" : ".mp4"));
  }

  fs::path folder_;
  std::shared_ptr<const qz::VideoJoiner> joiner_ = qz::gstreamer_video_joiner();
};

std::string format_of(const fs::path& file) {
  return run_command("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " + quoted(file));
}

std::set<std::string> codecs_of(const fs::path& file) {
  const std::string out =
      run_command("ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 " + quoted(file));
  std::set<std::string> codecs;
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) codecs.insert(out.substr(start, end - start));
    start = end + 1;
  }
  return codecs;
}

// What the damage leaves of a run.
enum class Damage {
  kNone,
  kEmpty,        // a full disk: nothing written
  kHeadersOnly,  // closed before its recorder delivered a block
  kCutInABlock,  // a crash inside the last second
};

struct Wanted {
  std::size_t video = 0;
  std::size_t audio = 0;
  double length = 0;
};

// Damages `file` and answers what of it the join must keep.
Wanted damage(const fs::path& file, Damage how) {
  const std::vector<Packet> before = packets(file);
  const std::string bytes = slurp(file);
  const std::vector<Element> blocks = blocks_of(bytes);
  std::size_t cut = bytes.size();
  switch (how) {
    case Damage::kNone: break;
    case Damage::kEmpty: spit(file, ""); return {};
    case Damage::kHeadersOnly: spit(file, bytes.substr(0, bytes.find(std::string("\x1f\x43\xb6\x75", 4)))); return {};
    case Damage::kCutInABlock: {
      const Element& last = blocks[blocks.size() * 3 / 4];
      cut = last.body + (last.end - last.body) / 2;
      fs::resize_file(file, cut);
      break;
    }
  }
  Wanted kept;
  for (const Packet& p : before) {
    if (p.pos < 0 || static_cast<std::size_t>(p.pos + p.size) > cut) continue;
    (p.kind == "video" ? kept.video : kept.audio)++;
    kept.length = std::max(kept.length, p.pts + p.duration);
  }
  return kept;
}

struct Case {
  const char* label;
  std::vector<RunSpec> runs;
  std::vector<Damage> damage;  // per run, none when shorter
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class WebmRuns : public WebmJoin, public ::testing::WithParamInterface<Case> {};

TEST_P(WebmRuns, JoinIntoOneVideoOfTheFirstRunsFormatAsLongAsTheRuns) {
  const Case& c = GetParam();
  std::vector<fs::path> files;
  Wanted want;
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    files.push_back(run_file(i, c.runs[i].webm));
    make_run(files.back(), c.runs[i]);
    const Wanted kept = damage(files.back(), i < c.damage.size() ? c.damage[i] : Damage::kNone);
    want.video += kept.video;
    want.length += kept.length;
  }
  const bool webm = c.runs.front().webm;
  const fs::path out = folder_ / (webm ? "joined.webm" : "joined.mp4");
  const qz::Result<void> joined = joiner_->join(files, out);
  ASSERT_TRUE(joined.ok()) << joined.error();

  EXPECT_NE(format_of(out).find(webm ? "webm" : "mp4"), std::string::npos) << format_of(out);
  const std::string sound = c.runs.front().opus ? "opus" : "vorbis";
  EXPECT_EQ(codecs_of(out), webm ? (std::set<std::string>{"vp8", sound}) : (std::set<std::string>{"h264", "aac"}));
  const std::vector<Packet> all = packets(out);
  EXPECT_EQ(count(all, "video"), want.video) << "every picture wholly on disk, once";
  const double video_end = track_end(all, "video");
  const double audio_end = track_end(all, "audio");
  EXPECT_NEAR(std::max(video_end, audio_end), want.length, 0.2) << "as long as the usable runs together";
  EXPECT_NEAR(video_end, audio_end, 0.15) << "sound and picture end together";
  EXPECT_EQ(decode_errors(out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebmRuns,
    ::testing::Values(Case{"two runs", {RunSpec{}, RunSpec{.seconds = 2}}, {}},
                      Case{"a run cut by a crash inside a block",
                           {RunSpec{}, RunSpec{.seconds = 4}},
                           {Damage::kNone, Damage::kCutInABlock}},
                      Case{"an empty run and one of headers only",
                           {RunSpec{}, RunSpec{}, RunSpec{}},
                           {Damage::kHeadersOnly, Damage::kNone, Damage::kEmpty}},
                      Case{"a run of another picture size", {RunSpec{}, RunSpec{.width = 160, .height = 120}}, {}},
                      Case{"a run whose sound stops early", {RunSpec{.seconds = 4, .sound_seconds = 1}, RunSpec{}}, {}},
                      Case{"an MP4 run after a WebM one", {RunSpec{}, RunSpec{.webm = false}}, {}},
                      Case{"a WebM run after an MP4 one", {RunSpec{.webm = false}, RunSpec{}}, {}},
                      Case{
                          "two runs with Opus sound", {RunSpec{.opus = true}, RunSpec{.seconds = 2, .opus = true}}, {}},
                      Case{"an Opus run whose sound stops early",
                           {RunSpec{.seconds = 4, .sound_seconds = 1, .opus = true}, RunSpec{.opus = true}},
                           {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

TEST_F(WebmJoin, AVideoJoinedBeforeIsJoinedAgainWithTheRunsAfterIt) {
  // The end joined the lesson, then its record could not go and the lesson went on: the joined file (written
  // whole, its sizes and index known) is the first run of the next join.
  make_run(run_file(0), RunSpec{});
  make_run(run_file(1), RunSpec{.seconds = 2});
  const fs::path earlier = folder_ / "earlier.webm";
  ASSERT_TRUE(joiner_->join({run_file(0), run_file(1)}, earlier).ok());
  make_run(run_file(2), RunSpec{.seconds = 2});
  const std::size_t pictures = count(packets(earlier), "video") + count(packets(run_file(2)), "video");

  const fs::path out = folder_ / "joined.webm";
  const qz::Result<void> joined = joiner_->join({earlier, run_file(2)}, out);
  ASSERT_TRUE(joined.ok()) << joined.error();
  const std::vector<Packet> all = packets(out);
  EXPECT_EQ(count(all, "video"), pictures);
  EXPECT_NEAR(track_end(all, "video"), 7.0, 0.2) << "as long as the three runs";
  EXPECT_NEAR(track_end(all, "audio"), 7.0, 0.2);
  EXPECT_EQ(decode_errors(out), "");
}

TEST_F(WebmJoin, RunsOfHeadersAloneHoldNoSample) {
  make_run(run_file(0), RunSpec{});
  damage(run_file(0), Damage::kHeadersOnly);
  spit(run_file(1), "");
  const qz::Result<void> joined = joiner_->join({run_file(0), run_file(1)}, folder_ / "joined.webm");
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), qz::kNoRunToJoin);
}

TEST_F(WebmJoin, ADamagedRunFailsTheJoinNamedAndIsNeverTakenForEmpty) {
  // Damage a demuxer reads past or stops at without a word: bytes that are no element, blocks of a track the file
  // does not have. Either way the run is not empty, and a join without it would have it removed.
  struct Damaged {
    const char* label;
    void (*apply)(std::string& bytes);
  };
  const Damaged cases[] = {
      {"a zeroed stretch in its middle",
       [](std::string& bytes) {
         std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2),
                   bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 + 4096), '\0');
       }},
      {"later blocks naming a track the file does not have",
       [](std::string& bytes) {
         const std::vector<Element> blocks = blocks_of(bytes);
         for (std::size_t i = blocks.size() / 2; i < blocks.size(); ++i) bytes[blocks[i].body] = '\x89';  // track 9
       }},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < 3; ++i) {
      files.push_back(run_file(i));
      make_run(files.back(), RunSpec{});
    }
    std::string bytes = slurp(files[1]);
    c.apply(bytes);
    spit(files[1], bytes);
    const qz::Result<void> joined = joiner_->join(files, folder_ / "joined.webm");
    ASSERT_FALSE(joined.ok()) << "a damaged run was left out of the join";
    EXPECT_NE(joined.error(), qz::kNoRunToJoin);
    EXPECT_NE(joined.error().find("第 2 段录像"), std::string::npos) << joined.error();
    EXPECT_EQ(slurp(files[1]), bytes) << "the run is kept as it was";
    for (const fs::path& f : files) fs::remove(f);
  }
}

}  // namespace
