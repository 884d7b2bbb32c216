// The join fed the runs that crashes really leave, made with the window's own pipeline (openh264enc and voaacenc
// into mp4mux fragments of one second): an empty run, one cut in its first seconds, one in another format, one
// track only, a run cut inside a chunk, a run whose last chunk repeats. ffprobe and
// ffmpeg judge the joined file, as the cloud's players would.
#include <sys/stat.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gst_runs.h"
#include "media_probe.h"
#include "mp4_damage.h"
#include "platform/video_join.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using qz::test::backwards_in;
using qz::test::count;
using qz::test::decode_errors;
using qz::test::Packet;
using qz::test::packets;
using qz::test::quoted;
using qz::test::run_command;
using qz::test::slurp;
using qz::test::spit;
using qz::test::track_end;

struct RunSpec {
  int seconds = 3;
  bool video = true;
  bool audio = true;
  int width = 320;
  int height = 240;
  int rate = 48000;
  int channels = 1;
  const char* pattern = "smpte";  // videotestsrc's picture
  const char* wave = "sine";      // audiotestsrc's sound
  int sound_buffers = 0;          // of 1024 samples each; none: as long as the picture
  int fps = 10;
};

// A run as the window's recorder writes it: H.264 and AAC in MP4 fragments of one second.
void make_run(const fs::path& file, const RunSpec& spec) {
  gst_init(nullptr, nullptr);
  std::string description = "mp4mux name=mux fragment-duration=1000 ! filesink name=out";
  if (spec.video)
    description += " videotestsrc num-buffers=" + std::to_string(spec.seconds * spec.fps) + " pattern=" + spec.pattern +
                   " ! video/x-raw,width=" + std::to_string(spec.width) + ",height=" + std::to_string(spec.height) +
                   ",framerate=" + std::to_string(spec.fps) + "/1 ! openh264enc ! h264parse ! mux.";
  if (spec.audio)
    description += " audiotestsrc num-buffers=" +
                   std::to_string(spec.sound_buffers > 0 ? spec.sound_buffers : spec.seconds * spec.rate / 1024) +
                   " samplesperbuffer=1024 wave=" + spec.wave + " ! audio/x-raw,rate=" + std::to_string(spec.rate) +
                   ",channels=" + std::to_string(spec.channels) + " ! voaacenc ! aacparse ! mux.";
  qz::test::play_into_file(description, file, 120);
}

// The top-level boxes of an MP4 file: type and [begin, end).
struct Box {
  std::string type;
  std::size_t begin;
  std::size_t end;
};

std::vector<Box> boxes(const std::string& bytes) {
  std::vector<Box> out;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const auto b = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + i])); };
    const std::size_t size = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    if (size < 8) break;
    out.push_back(Box{bytes.substr(at + 4, 4), at, at + size});
    at += size;
  }
  return out;
}

// What a crash, a full disk or a late chunk does to a run's file.
enum class Damage {
  kNone,
  kEmpty,               // a full disk: nothing written
  kHeadersOnly,         // closed before its recorder delivered a sample
  kFirstSeconds,        // killed within its first seconds: headers, a second of sound, a picture fragment cut short
  kNoHeaders,           // a late chunk: fragments with no file headers before them
  kCutInSound,          // cut inside a chunk of sound written after the last whole picture fragment
  kRepeatsLastChunk,    // the recorder's last chunk written twice, its times going back
  kNotAVideo,           // text a broken disk left behind
  kMovieZeroed,         // its movie header zeroed by a broken disk, its fragments whole
  kLaterFragmentsLost,  // from its second fragment on, the fragments name a track the file does not have
};

// The packets of a damaged run that are wholly on disk and keep going forward in time: what the join must keep.
struct Kept {
  std::size_t video = 0;
  std::size_t audio = 0;
  std::multiset<std::string> sound;  // the sound packets' bytes, by hash
  double length = 0;                 // where the longer track ends
};

Kept damage(const fs::path& file, Damage how) {
  const std::vector<Packet> before = packets(file);
  const std::string bytes = slurp(file);
  const std::vector<Box> top = boxes(bytes);
  const auto first_of = [&](const std::string& type) {
    return std::find_if(top.begin(), top.end(), [&](const Box& b) { return b.type == type; });
  };
  std::size_t cut = bytes.size();
  switch (how) {
    case Damage::kNone: break;
    case Damage::kEmpty: spit(file, ""); return {};
    case Damage::kNotAVideo: spit(file, "not a video, just text that a broken disk left behind"); return {};
    case Damage::kHeadersOnly: spit(file, bytes.substr(0, first_of("moof")->begin)); return {};
    case Damage::kNoHeaders: spit(file, bytes.substr(first_of("moof")->begin)); return {};
    case Damage::kRepeatsLastChunk: {
      // The last two fragments again, before the fragment index at the end.
      std::vector<std::size_t> fragments;
      for (const Box& b : top)
        if (b.type == "moof") fragments.push_back(b.begin);
      const std::size_t from = fragments[fragments.size() - 2];
      const std::size_t index = first_of("mfra") != top.end() ? first_of("mfra")->begin : bytes.size();
      spit(file, bytes.substr(0, index) + bytes.substr(from, index - from) + bytes.substr(index));
      break;
    }
    case Damage::kMovieZeroed: {
      const Box movie = *first_of("moov");
      std::string zeroed = bytes;
      std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(movie.begin + 8),
                zeroed.begin() + static_cast<std::ptrdiff_t>(movie.end), '\0');
      spit(file, zeroed);
      return {};
    }
    case Damage::kLaterFragmentsLost: {
      std::string changed = bytes;
      bool first_fragment = true;
      for (const Box& b : top) {
        if (b.type != "moof") continue;
        if (!first_fragment)
          for (std::size_t at = b.begin; at + 16 <= b.end; ++at)
            if (changed.compare(at + 4, 4, "tfhd") == 0) changed.replace(at + 12, 4, std::string("\0\0\0\x63", 4));
        first_fragment = false;
      }
      spit(file, changed);
      return {};
    }
    case Damage::kFirstSeconds: {
      // Cut inside the first picture packet: what is left is the headers and the sound written before it.
      for (const Packet& p : before)
        if (p.kind == "video") {
          cut = static_cast<std::size_t>(p.pos + p.size / 2);
          break;
        }
      break;
    }
    case Damage::kCutInSound: {
      // Cut in the middle of a sound packet about half a second before the picture ends, written after the last
      // picture packet: the sound then ends well before the picture.
      long long last_picture_byte = 0;
      for (const Packet& p : before)
        if (p.kind == "video") last_picture_byte = std::max(last_picture_byte, p.pos + p.size);
      const double target = track_end(before, "video") - 0.5;
      const Packet* chosen = nullptr;
      for (const Packet& p : before)
        if (p.kind == "audio" && p.pos >= last_picture_byte &&
            (chosen == nullptr || std::abs(p.pts - target) < std::abs(chosen->pts - target)))
          chosen = &p;
      EXPECT_NE(chosen, nullptr) << "no sound written after the last picture";
      if (chosen == nullptr) return {};
      cut = static_cast<std::size_t>(chosen->pos + chosen->size / 2);
      break;
    }
  }
  if (cut < bytes.size()) fs::resize_file(file, cut);
  Kept kept;
  for (const Packet& p : before) {
    if (p.pos < 0 || static_cast<std::size_t>(p.pos + p.size) > cut) continue;
    (p.kind == "video" ? kept.video : kept.audio)++;
    if (p.kind == "audio") kept.sound.insert(p.hash);
    kept.length = std::max(kept.length, p.pts + p.duration);
  }
  return kept;
}

class VideoJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    folder_ = fs::temp_directory_path() / ("qz-join-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path run_file(std::size_t i) const { return folder_ / ("video-s-" + std::to_string(i + 1) + ".mp4"); }

  fs::path folder_;
  std::shared_ptr<const qz::VideoJoiner> joiner_ = qz::gstreamer_video_joiner();
};

struct JoinCase {
  const char* label;
  std::vector<RunSpec> runs;
  std::vector<Damage> damage;  // per run, none when shorter
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.label; }

class JoinRealRuns : public VideoJoin, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinRealRuns, EveryUsableSampleOnceWithSoundAndPictureInStep) {
  const JoinCase& c = GetParam();
  std::vector<fs::path> files;
  Kept want;
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    files.push_back(run_file(i));
    make_run(files.back(), c.runs[i]);
    const Kept kept = damage(files.back(), i < c.damage.size() ? c.damage[i] : Damage::kNone);
    want.video += kept.video;
    want.length += kept.length;
    // A run in another sound layout is encoded again: its sound arrives as other bytes.
    if (c.runs[i].rate == c.runs[0].rate && c.runs[i].channels == c.runs[0].channels) {
      want.audio += kept.audio;
      want.sound.insert(kept.sound.begin(), kept.sound.end());
    }
  }
  const fs::path out = folder_ / "joined.mp4";
  const qz::Result<void> joined = joiner_->join(files, out);
  ASSERT_TRUE(joined.ok()) << joined.error();

  const std::vector<Packet> all = packets(out);
  EXPECT_EQ(backwards_in(all), "") << "no track of the joined file goes back in time";
  EXPECT_EQ(count(all, "video"), want.video) << "every picture wholly on disk, once";
  // Every sound packet wholly on disk, once, as it was (a repeated chunk's packets are not among them). Whatever
  // else the sound track holds is the silence that fills a run's shorter sound, or a run encoded again.
  std::multiset<std::string> missing = want.sound;
  std::size_t copied = 0;
  for (const Packet& p : all) {
    if (p.kind != "audio" || want.sound.count(p.hash) == 0) continue;
    ++copied;
    if (auto at = missing.find(p.hash); at != missing.end()) missing.erase(at);
  }
  EXPECT_EQ(missing.size(), 0U) << "sound packets wholly on disk left out of the join";
  EXPECT_EQ(copied, want.audio) << "every sound packet wholly on disk, once";
  const double video_end = track_end(all, "video");
  const double audio_end = track_end(all, "audio");
  EXPECT_NEAR(std::max(video_end, audio_end), want.length, 0.15) << "as long as the usable runs together";
  EXPECT_NEAR(video_end, audio_end, 0.1) << "sound and picture end together";
  EXPECT_EQ(decode_errors(out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, JoinRealRuns,
    ::testing::Values(
        JoinCase{"an empty run after a full disk", {RunSpec{}, RunSpec{}, RunSpec{}}, {Damage::kNone, Damage::kEmpty}},
        JoinCase{"a run killed in its first seconds",
                 {RunSpec{}, RunSpec{}, RunSpec{}},
                 {Damage::kNone, Damage::kFirstSeconds}},
        JoinCase{"a run of another picture size and sound layout",
                 {RunSpec{}, RunSpec{.width = 160, .height = 120, .rate = 44100, .channels = 2}, RunSpec{}},
                 {}},
        JoinCase{"a run of sound only", {RunSpec{}, RunSpec{.video = false}, RunSpec{}}, {}},
        JoinCase{"a run of picture only", {RunSpec{}, RunSpec{.audio = false}, RunSpec{}}, {}},
        JoinCase{"a run cut inside a chunk", {RunSpec{.seconds = 5}, RunSpec{}}, {Damage::kCutInSound}},
        JoinCase{"a run whose last chunk repeats", {RunSpec{}, RunSpec{}}, {Damage::kRepeatsLastChunk}},
        JoinCase{"a first run of headers only", {RunSpec{}, RunSpec{}}, {Damage::kHeadersOnly}}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::to_string(info.index); });

// Where the first stretch of black picture and of silence ends in `file`.
struct Onsets {
  std::optional<double> picture;
  std::optional<double> sound;
};

Onsets onsets(const fs::path& file) {
  const std::string log =
      run_command("ffmpeg -nostdin -v info -i " + quoted(file) +
                  " -vf blackdetect=d=0.1:pix_th=0.1 -af silencedetect=n=-40dB:d=0.1 -f null - 2>&1");
  Onsets o;
  for (const auto& [key, into] : {std::pair{"black_end:", &o.picture}, std::pair{"silence_end:", &o.sound}}) {
    const std::size_t at = log.find(key);
    if (at != std::string::npos) *into = std::atof(log.c_str() + at + std::string(key).size());
  }
  return o;
}

TEST_F(VideoJoin, AfterARunCutWithItsTracksApartTheNextRunStartsBothTogether) {
  // A black and silent run cut inside its sound, so that its sound ends about half a second before its picture;
  // then a run with its own tone and picture. Both must begin at the same moment of the joined file.
  const fs::path cut = run_file(0);
  const fs::path next = run_file(1);
  make_run(cut, RunSpec{.seconds = 5, .pattern = "black", .wave = "silence"});
  const Kept kept = damage(cut, Damage::kCutInSound);
  const std::vector<Packet> cut_packets = packets(cut);
  ASSERT_GT(track_end(cut_packets, "video") - track_end(cut_packets, "audio"), 0.3) << "the cut run's tracks end apart";
  make_run(next, RunSpec{.seconds = 3, .pattern = "smpte", .wave = "sine"});

  const fs::path out = folder_ / "joined.mp4";
  const qz::Result<void> joined = joiner_->join({cut, next}, out);
  ASSERT_TRUE(joined.ok()) << joined.error();

  const Onsets o = onsets(out);
  ASSERT_TRUE(o.picture.has_value() && o.sound.has_value()) << "the second run's picture and tone are found";
  EXPECT_NEAR(*o.picture, *o.sound, 0.1) << "picture at " << *o.picture << " s, sound at " << *o.sound << " s";
  EXPECT_NEAR(*o.picture, kept.length, 0.1) << "the next run begins where the longer track of the cut run ended";
  const std::vector<Packet> all = packets(out);
  EXPECT_EQ(count(all, "video"), kept.video + 30) << "every picture of the cut run wholly on disk, once";
  EXPECT_EQ(backwards_in(all), "");
}

TEST_F(VideoJoin, RunsWithNoSampleAtAllFailTheJoinWithItsCause) {
  // An empty run and runs of headers only: nothing to send, said at once.
  const std::vector<Damage> damages = {Damage::kEmpty, Damage::kHeadersOnly, Damage::kHeadersOnly};
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < damages.size(); ++i) {
    files.push_back(run_file(i));
    make_run(files.back(), RunSpec{.seconds = 2});
    damage(files.back(), damages[i]);
  }
  const qz::Result<void> joined = joiner_->join(files, folder_ / "joined.mp4");
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), "没有可合并的录像");
}

TEST_F(VideoJoin, ARunWhoseListedSamplesCannotBeReadFailsTheJoinAndIsKept) {
  // Damage that leaves a run's boxes listing samples the demuxer does not give: such a run is not empty, and
  // leaving it out would have it removed with the others after the join.
  struct Case {
    const char* label;
    std::size_t runs;
    std::size_t damaged;
    Damage how;
  };
  for (const Case& c : {Case{"a zeroed movie header, the only run", 1, 0, Damage::kMovieZeroed},
                        Case{"a zeroed movie header between whole runs", 3, 1, Damage::kMovieZeroed},
                        Case{"later fragments of an unknown track", 3, 1, Damage::kLaterFragmentsLost}}) {
    SCOPED_TRACE(c.label);
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < c.runs; ++i) {
      files.push_back(run_file(i));
      make_run(files.back(), RunSpec{.seconds = 3});
      if (i == c.damaged) damage(files.back(), c.how);
    }
    const std::string damaged_bytes = slurp(files[c.damaged]);
    const qz::Result<void> joined = joiner_->join(files, folder_ / "joined.mp4");
    ASSERT_FALSE(joined.ok()) << "a damaged run was left out of the join";
    EXPECT_NE(joined.error(), "没有可合并的录像") << "a damaged run is not an empty one";
    EXPECT_NE(joined.error().find("第 " + std::to_string(c.damaged + 1) + " 段录像"), std::string::npos)
        << joined.error();
    EXPECT_EQ(slurp(files[c.damaged]), damaged_bytes) << "the run is kept as it was";
    for (const fs::path& f : files) fs::remove(f);
  }
}

TEST_F(VideoJoin, ARunTheJoinCannotReadFailsTheJoinNamesItAndIsKept) {
  // Not one of these is a run proven empty: a read that fails or bytes no recorder writes may hide video (a format
  // this joiner does not know), so the join stops and names the run rather than leaving it out to be removed.
  enum class Instead { kText, kFolder, kFifo, kFragmentCountFlipped, kFragmentWithoutHeaders };
  struct Case {
    const char* label;
    Instead instead;
  };
  for (const Case& c : {Case{"text a broken disk left behind", Instead::kText},
                        Case{"a folder in its place", Instead::kFolder}, Case{"a FIFO in its place", Instead::kFifo},
                        Case{"a fragment counting more samples than its table", Instead::kFragmentCountFlipped},
                        Case{"fragments that lost their file headers", Instead::kFragmentWithoutHeaders}}) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::vector<fs::path> files = {run_file(0), run_file(1), run_file(2)};
    make_run(files[0], RunSpec{.seconds = 2});
    make_run(files[2], RunSpec{.seconds = 2});
    switch (c.instead) {
      case Instead::kText: damage(files[1], Damage::kNotAVideo); break;
      case Instead::kFolder: fs::create_directories(files[1]); break;
      case Instead::kFifo: ASSERT_EQ(::mkfifo(files[1].c_str(), 0600), 0); break;
      case Instead::kFragmentWithoutHeaders:
        make_run(files[1], RunSpec{.seconds = 2});
        damage(files[1], Damage::kNoHeaders);
        break;
      case Instead::kFragmentCountFlipped: {
        make_run(files[1], RunSpec{.seconds = 2});
        std::string bytes = slurp(files[1]);
        const std::size_t trun = bytes.find("trun", bytes.find("moof"));
        ASSERT_NE(trun, std::string::npos);
        bytes[trun + 8] = static_cast<char>(bytes[trun + 8] ^ 0x40);  // the top byte of its sample count
        spit(files[1], bytes);
        break;
      }
    }
    const bool is_file = fs::is_regular_file(files[1]);
    const std::string before = is_file ? slurp(files[1]) : "";
    qz::Result<void> joined;
    // Nothing ever opens the FIFO's other end: a join that waited on it would be released by the guard and fail.
    EXPECT_TRUE(qz::test::ends_without_waiting_on(files[1], [&] { joined = joiner_->join(files, folder_ / "j.mp4"); }))
        << "the join waited on a FIFO";
    EXPECT_FALSE(joined.ok()) << "a run that cannot be read was left out of the join";
    EXPECT_NE(joined.error().find("第 2 段录像（video-s-2.mp4）"), std::string::npos) << joined.error();
    if (is_file) EXPECT_TRUE(slurp(files[1]) == before) << "the run is kept as it was";
  }
}

TEST_F(VideoJoin, AnEarlierJoinIsJoinedAgainWholeAndKeptWhenTheDemuxerFindsNoneOfItsSamples) {
  // A lesson joined once, then resumed: its first run is the earlier join's unfragmented file, whose samples only
  // its movie header lists. Joined again it gives every one of them; when the demuxer finds none (it ends, or
  // fails, before its first sample), the run is not taken for one without video and left out.
  make_run(run_file(0), RunSpec{.seconds = 2});
  make_run(run_file(1), RunSpec{.seconds = 2});
  const fs::path earlier = folder_ / "earlier.mp4";
  ASSERT_TRUE(joiner_->join({run_file(0), run_file(1)}, earlier).ok());
  const std::vector<Packet> earlier_packets = packets(earlier);
  make_run(run_file(2), RunSpec{.seconds = 1});

  const fs::path again = folder_ / "again.mp4";
  const qz::Result<void> whole = joiner_->join({earlier, run_file(2)}, again);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(count(packets(again), "video"), count(earlier_packets, "video") + 10);

  qz::test::point_chunks_past_the_end(earlier);
  const std::string damaged = slurp(earlier);
  const qz::Result<void> joined = joiner_->join({earlier, run_file(2)}, folder_ / "third.mp4");
  ASSERT_FALSE(joined.ok()) << "the earlier join was left out, and would be overwritten by the rename";
  EXPECT_NE(joined.error().find("第 1 段录像"), std::string::npos) << joined.error();
  EXPECT_TRUE(slurp(earlier) == damaged) << "the earlier join is kept as it was";
}

TEST_F(VideoJoin, ASoundThatStopsLongBeforeThePictureIsFilledWithinItsRun) {
  // A microphone unplugged after a second while the camera goes on for six: the muxer takes no picture past the
  // sound's end until sound comes, so silence must go in as the pictures go, not only after the run. An input of
  // 16 KB stands for a long lesson's pictures against the muxer's real input.
  make_run(run_file(0), RunSpec{.seconds = 6, .pattern = "snow", .sound_buffers = 47});
  make_run(run_file(1), RunSpec{.seconds = 2});
  const Kept first = damage(run_file(0), Damage::kNone);
  const Kept second = damage(run_file(1), Damage::kNone);
  // Far more time than the join needs: only a join that waits for the sound runs into it.
  const auto joiner = qz::gstreamer_video_joiner({.time = std::chrono::seconds(60), .queued_bytes = 16 << 10});
  const fs::path out = folder_ / "joined.mp4";
  const qz::Result<void> joined = joiner->join({run_file(0), run_file(1)}, out);
  ASSERT_TRUE(joined.ok()) << joined.error();

  const std::vector<Packet> all = packets(out);
  EXPECT_EQ(count(all, "video"), first.video + second.video) << "every picture, once";
  EXPECT_NEAR(track_end(all, "audio"), track_end(all, "video"), 0.1) << "the sound filled to the picture's end";
  EXPECT_NEAR(track_end(all, "video"), first.length + second.length, 0.15);
  EXPECT_EQ(backwards_in(all), "");
  EXPECT_EQ(decode_errors(out), "");
}

TEST_F(VideoJoin, TheJoinsTimeFollowsTheSizeOfItsRuns) {
  // A floor far too short for any join: a join is given its time by the bytes of its runs (here one second for
  // every 256 bytes, many minutes in all), so it is not cut off; with the same floor and no time by size it is.
  make_run(run_file(0), RunSpec{});
  make_run(run_file(1), RunSpec{.width = 160, .height = 120});
  const auto by_size = qz::gstreamer_video_joiner({.time = std::chrono::milliseconds(1), .bytes_per_second = 256});
  const qz::Result<void> joined = by_size->join({run_file(0), run_file(1)}, folder_ / "joined.mp4");
  EXPECT_TRUE(joined.ok()) << joined.error();
  const auto floor_only =
      qz::gstreamer_video_joiner({.time = std::chrono::milliseconds(1), .bytes_per_second = std::uint64_t{1} << 40});
  const qz::Result<void> cut = floor_only->join({run_file(0), run_file(1)}, folder_ / "cut.mp4");
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error().find("合并录像超时"), std::string::npos) << cut.error();
}

TEST_F(VideoJoin, AMuxerThatStopsTakingSamplesEndsTheJoinAtItsTimeLimit) {
  // A camera that gave a picture a second: the last picture is kept back to be held to the run's end while the
  // silence that fills the sound after the run is pushed, more than an input of 16 KB holds, so the muxer takes
  // nothing more, as a disk that stops answering would leave it. The join ends at its limit all the same.
  const fs::path run = run_file(0);
  make_run(run, RunSpec{.seconds = 3, .sound_buffers = 49, .fps = 1});
  const auto joiner = qz::gstreamer_video_joiner({.time = std::chrono::seconds(5), .queued_bytes = 16 << 10});
  std::promise<qz::Result<void>> done;
  std::future<qz::Result<void>> result = done.get_future();
  std::thread([joiner, run, out = folder_ / "joined.mp4", done = std::move(done)]() mutable {
    done.set_value(joiner->join({run}, out));
  }).detach();
  // Far past the join's own limit: only a join that waits for ever is still running then.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(90)), std::future_status::ready) << "the join outlived its limit";
  const qz::Result<void> joined = result.get();
  ASSERT_FALSE(joined.ok());
  EXPECT_NE(joined.error().find("合并录像超时"), std::string::npos) << joined.error();
}

}  // namespace
