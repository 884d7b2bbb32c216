// The MP4 box reader fed damaged runs, built here box by box so that every case is exact: a recording cut at every
// byte, every bit of it flipped, the damage that over-read, looped or wrapped before, files above 4 GiB (read
// through a sparse stand-in) and reads that fail part-way. This target is built with AddressSanitizer and UBSan,
// which end the run at the first out-of-bounds read or overflow; what the tests themselves check is that a cut is
// trimmed to the samples wholly on disk and that damage or a failed read is never taken for a run without video.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/mp4_run_file.h"

namespace fs = std::filesystem;

namespace {

using Shape = qz::Mp4RunFile::Shape;

constexpr std::uint64_t kMaxHeaderBox = std::uint64_t{64} << 20;  // the reader's bound on what it holds at once

std::string be(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xffU);
  return out;
}
std::string u32(std::uint64_t v) { return be(v, 4); }
std::string u64(std::uint64_t v) { return be(v, 8); }
std::string box(const std::string& type, const std::string& body) { return u32(body.size() + 8) + type + body; }
std::string full(const std::string& type, std::uint32_t flags, const std::string& body) {
  return box(type, u32(flags) + body);
}

const char* shape_name(Shape s) {
  switch (s) {
    case Shape::kEmpty: return "empty";
    case Shape::kNoHeaders: return "no headers";
    case Shape::kNoSamples: return "no samples";
    case Shape::kPlayable: return "playable";
    case Shape::kUnreadable: return "unreadable";
  }
  return "?";
}

// Bytes in memory; a read that takes in the byte at `bad` fails as a disk error would. Every read's length is kept.
class MemoryBytes : public qz::RunBytes {
 public:
  explicit MemoryBytes(std::string bytes, std::uint64_t bad = UINT64_MAX) : bytes_(std::move(bytes)), bad_(bad) {}
  std::uint64_t size() const override { return bytes_.size(); }
  qz::Result<void> read(std::uint64_t offset, std::size_t length, unsigned char* into) const override {
    largest_read = std::max(largest_read, std::uint64_t{length});
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      ADD_FAILURE() << "a read past the end of the file";
      return qz::fail("past the end");
    }
    if (bad_ >= offset && bad_ - offset < length) {
      failed = true;
      return qz::fail("Input/output error");
    }
    std::copy_n(bytes_.data() + offset, length, into);
    return {};
  }
  mutable std::uint64_t largest_read = 0;
  mutable bool failed = false;

 private:
  std::string bytes_;
  std::uint64_t bad_;
};

// A file of `size` bytes, zero but for the pieces given: a run far larger than memory.
class SparseBytes : public qz::RunBytes {
 public:
  SparseBytes(std::uint64_t size, std::map<std::uint64_t, std::string> pieces)
      : size_(size), pieces_(std::move(pieces)) {}
  std::uint64_t size() const override { return size_; }
  qz::Result<void> read(std::uint64_t offset, std::size_t length, unsigned char* into) const override {
    largest_read = std::max(largest_read, std::uint64_t{length});
    if (offset > size_ || length > size_ - offset) ADD_FAILURE() << "a read past the end of the file";
    if (length > kMaxHeaderBox) return qz::fail("a read larger than any header");
    std::fill_n(into, length, 0);
    for (const auto& [at, piece] : pieces_)
      for (std::size_t i = 0; i < piece.size(); ++i)
        if (at + i >= offset && at + i < offset + length) into[at + i - offset] = static_cast<unsigned char>(piece[i]);
    return {};
  }
  mutable std::uint64_t largest_read = 0;

 private:
  std::uint64_t size_;
  std::map<std::uint64_t, std::string> pieces_;
};

// ---- a recording as the window's recorder lays it out --------------------------------------------------------

std::string file_type() { return box("ftyp", "isom" + u32(0) + "isomiso2avc1mp41"); }

std::string track(std::uint32_t id, const std::string& handler, std::uint32_t listed,
                  const std::vector<std::uint32_t>& sizes = {}) {
  std::string table;
  for (std::uint32_t s : sizes) table += u32(s);
  const std::string sample_table =
      box("stbl", full("stsd", 0, u32(0)) + full("stsz", 0, u32(0) + u32(listed) + table) + full("stco", 0, u32(0)));
  return box("trak", full("tkhd", 3, std::string(12, '\0') + u32(id) + std::string(64, '\0')) +
                         box("mdia", full("mdhd", 0, std::string(20, '\0')) +
                                         full("hdlr", 0, u32(0) + handler + std::string(12, '\0') + "Handler") +
                                         box("minf", sample_table)));
}

std::string fragmented_movie() {
  return box("moov", full("mvhd", 0, std::string(96, '\0')) + track(1, "vide", 0) + track(2, "soun", 0) +
                         box("mvex", full("trex", 0, u32(1) + u32(1) + u32(0) + u32(0) + u32(0)) +
                                         full("trex", 0, u32(2) + u32(1) + u32(0) + u32(0) + u32(0))));
}

// A fragment of one track: its header with a table of sample sizes (data offset from the fragment's first byte),
// then its media data. The sample bytes are never printable, so that a box header misread inside them says so.
struct Fragment {
  std::string moof;
  std::string mdat;
  std::vector<std::uint32_t> sizes;
};

Fragment fragment(std::uint32_t sequence, std::uint32_t track, const std::vector<std::uint32_t>& sizes) {
  std::string entries;
  std::string data;
  for (std::uint32_t s : sizes) {
    entries += u32(s);
    for (std::uint32_t i = 0; i < s; ++i) data += static_cast<char>(0xf0U | ((sequence + i) & 0x0fU));
  }
  const auto header = [&](std::uint32_t offset) {
    return box("moof", full("mfhd", 0, u32(sequence)) +
                           box("traf", full("tfhd", 0, u32(track)) + full("tfdt", 0, u32(0)) +
                                           full("trun", 0x201, u32(sizes.size()) + u32(offset) + entries)));
  };
  const std::string moof = header(header(0).size() + 8);
  return Fragment{moof, box("mdat", data), sizes};
}

// A recording and where its samples end, to know what a cut leaves.
struct Recording {
  std::string bytes;
  std::uint64_t headers_end = 0;
  struct Placed {
    std::uint64_t mdat_body;
    std::vector<std::uint64_t> sample_ends;
  };
  std::vector<Placed> fragments;

  std::uint64_t samples() const {
    std::uint64_t n = 0;
    for (const Placed& f : fragments) n += f.sample_ends.size();
    return n;
  }
  // The samples wholly on disk when the file is cut at `cut`: those of fragments whose media data header is whole.
  std::uint64_t samples_before(std::uint64_t cut) const {
    std::uint64_t n = 0;
    for (const Placed& f : fragments)
      if (f.mdat_body <= cut)
        n += static_cast<std::uint64_t>(
            std::count_if(f.sample_ends.begin(), f.sample_ends.end(), [&](std::uint64_t e) { return e <= cut; }));
    return n;
  }
};

Recording recording() {
  Recording r;
  r.bytes = file_type() + fragmented_movie();
  r.headers_end = r.bytes.size();
  const std::vector<std::vector<std::uint32_t>> sizes = {{9, 3, 5}, {4, 4}, {7, 1, 2, 6}, {5}};
  for (std::uint32_t i = 0; i < sizes.size(); ++i) {
    const Fragment f = fragment(i + 1, 1 + i % 2, sizes[i]);
    r.bytes += f.moof;
    Recording::Placed placed{r.bytes.size() + 8, {}};
    std::uint64_t at = placed.mdat_body;
    for (std::uint32_t s : f.sizes) placed.sample_ends.push_back(at += s);
    r.bytes += f.mdat;
    r.fragments.push_back(placed);
  }
  return r;
}

// The trimmed copy the join would read: the bytes kept, with the patches written over them.
std::string trimmed(const std::string& bytes, const qz::Mp4RunFile& run) {
  std::string out = bytes.substr(0, run.keep_bytes);
  for (const qz::Mp4RunFile::Patch& p : run.patches) {
    EXPECT_LE(p.offset + p.width, out.size()) << "a patch beyond the bytes kept";
    if (p.offset + p.width <= out.size()) out.replace(p.offset, p.width, be(p.value, static_cast<int>(p.width)));
  }
  return out;
}

TEST(Mp4RunFile, AWholeRecordingIsPlayableWithEverySample) {
  const Recording r = recording();
  const qz::Mp4RunFile run = qz::inspect_mp4_run(MemoryBytes(r.bytes));
  EXPECT_EQ(run.shape, Shape::kPlayable) << run.unreadable;
  EXPECT_EQ(run.samples, r.samples());
  EXPECT_FALSE(run.needs_trimming(r.bytes.size()));
}

TEST(Mp4RunFile, ACutAtEveryByteKeepsTheSamplesWhollyOnDiskAndIsNeverDamage) {
  const Recording r = recording();
  for (std::uint64_t cut = 0; cut < r.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(r.bytes.size()));
    const std::string bytes = r.bytes.substr(0, cut);
    const qz::Mp4RunFile run = qz::inspect_mp4_run(MemoryBytes(bytes));
    const std::uint64_t want = r.samples_before(cut);
    if (cut == 0) {
      EXPECT_EQ(run.shape, Shape::kEmpty);
      continue;
    }
    if (cut < r.headers_end) {
      EXPECT_EQ(run.shape, Shape::kNoHeaders) << shape_name(run.shape) << " " << run.unreadable;
      continue;
    }
    ASSERT_EQ(run.shape, want > 0 ? Shape::kPlayable : Shape::kNoSamples)
        << shape_name(run.shape) << " " << run.unreadable;
    if (want == 0) continue;
    EXPECT_EQ(run.samples, want);
    EXPECT_LE(run.keep_bytes, cut);
    // What the join then reads is a whole file with exactly those samples.
    const qz::Mp4RunFile again = qz::inspect_mp4_run(MemoryBytes(trimmed(bytes, run)));
    EXPECT_EQ(again.shape, Shape::kPlayable) << again.unreadable;
    EXPECT_EQ(again.samples, want);
    EXPECT_FALSE(again.needs_trimming(run.keep_bytes));
  }
}

TEST(Mp4RunFile, NoFlippedBitMakesARecordingLookWithoutVideo) {
  // Sizes, types, flags, counts, offsets: whatever one bit changes, the run still shows it holds video, or says it
  // is damaged. Never empty, headerless or sampleless, which would have it removed.
  const Recording r = recording();
  for (std::size_t i = 0; i < r.bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bytes = r.bytes;
      bytes[i] = static_cast<char>(bytes[i] ^ (1 << bit));
      const MemoryBytes source(bytes);
      const qz::Mp4RunFile run = qz::inspect_mp4_run(source);
      EXPECT_TRUE(run.shape == Shape::kPlayable || run.shape == Shape::kUnreadable)
          << "byte " << i << " bit " << bit << ": " << shape_name(run.shape);
      if (run.shape == Shape::kPlayable) {
        EXPECT_LE(run.keep_bytes, bytes.size());
      }
      EXPECT_LE(source.largest_read, bytes.size());
    }
  }
}

TEST(Mp4RunFile, AReadThatFailsAnywhereIsUnreadableAndSaysWhy) {
  // A disk error under any byte the reader reads: never a cut, never a run without video. Sample bytes are not
  // read here, so an error under them is the demuxer's to meet.
  const Recording r = recording();
  const qz::Mp4RunFile whole = qz::inspect_mp4_run(MemoryBytes(r.bytes));
  for (std::uint64_t bad = 0; bad < r.bytes.size(); ++bad) {
    const MemoryBytes source(r.bytes, bad);
    const qz::Mp4RunFile run = qz::inspect_mp4_run(source);
    if (bad >= file_type().size() && bad < r.headers_end) {
      ASSERT_TRUE(source.failed) << "the movie header is read, byte " << bad;
    }
    if (!source.failed) {
      EXPECT_EQ(run.samples, whole.samples);
      continue;
    }
    ASSERT_EQ(run.shape, Shape::kUnreadable) << "a read failing at byte " << bad << ": " << shape_name(run.shape);
    EXPECT_EQ(run.unreadable, "Input/output error");
  }
}

// ---- the damage a review found, one by one ------------------------------------------------------------------

struct Damaged {
  const char* label;
  std::string bytes;
  Shape shape;
  std::uint64_t samples = 0;
};

void PrintTo(const Damaged& c, std::ostream* os) { *os << c.label; }

std::string with_fragment(const std::string& moof, const std::string& mdat) {
  return file_type() + fragmented_movie() + moof + mdat;
}

// A fragment header of one track fragment holding `in_traf` after its track fragment header.
std::string moof_with(std::uint32_t tfhd_flags, const std::string& tfhd_fields, const std::string& in_traf) {
  return box("moof", full("mfhd", 0, u32(1)) + box("traf", full("tfhd", tfhd_flags, u32(1) + tfhd_fields) +
                                                               full("tfdt", 0, u32(0)) + in_traf));
}

std::vector<Damaged> damaged_cases() {
  std::vector<Damaged> cases;
  // A track run that announces a data offset, with nothing after its count, at the very end of its fragment
  // header: the offset was read 4 bytes past the header.
  cases.push_back({"a trun with a data offset and an 8-byte body, last in its moof",
                   with_fragment(moof_with(0, "", full("trun", 0x1, u32(0))), box("mdat", "xxxx")),
                   Shape::kUnreadable});
  // No sample sizes in the run, none in the track fragment header nor the movie's defaults: the samples could not
  // be placed, and a count of 2^32 - 1 was walked one sample at a time.
  cases.push_back({"a trun of 2^32 - 1 samples with no size anywhere",
                   with_fragment(moof_with(0, "", full("trun", 0x1, u32(0xffffffffU) + u32(8))), box("mdat", "xxxx")),
                   Shape::kUnreadable});
  // A base offset near the top of 64 bits: base + offset + size wrapped round to a place inside the file.
  cases.push_back({"a 64-bit base offset that wraps",
                   with_fragment(moof_with(0x1, u64(0xfffffffffffffff0ULL), full("trun", 0x201, u32(1) + u32(32))),
                                 box("mdat", std::string(32, '\xf1'))),
                   Shape::kUnreadable});
  cases.push_back({"a data offset before the file's first byte",
                   with_fragment(moof_with(0, "", full("trun", 0x201, u32(1) + u32(0x80000000U) + u32(4))),
                                 box("mdat", "\xf1\xf2\xf3\xf4")),
                   Shape::kUnreadable});
  cases.push_back({"a trun count larger than its table",
                   with_fragment(moof_with(0, "", full("trun", 0x201, u32(3) + u32(0) + u32(4))), box("mdat", "xxxx")),
                   Shape::kUnreadable});
  cases.push_back({"samples past their media data",
                   with_fragment(moof_with(0, "", full("trun", 0x201, u32(1) + u32(0) + u32(400))),
                                 box("mdat", std::string(4, '\xf1'))),
                   Shape::kUnreadable});
  // A fragment header claiming the whole of a large file: never read whole.
  cases.push_back({"a moof larger than any header", file_type() + fragmented_movie() + u32(0x7fffff00U) + "moof",
                   Shape::kUnreadable});
  cases.push_back(
      {"text instead of a video", "not a video, just text that a broken disk left behind", Shape::kUnreadable});
  cases.push_back({"zeros where the headers were", std::string(4096, '\0'), Shape::kUnreadable});
  cases.push_back({"media data with no fragment header in a fragmented movie",
                   file_type() + fragmented_movie() + box("mdat", std::string(64, '\xf1')), Shape::kUnreadable});
  cases.push_back(
      {"media data before any file header", file_type() + box("mdat", std::string(64, '\xf1')), Shape::kUnreadable});
  cases.push_back({"a movie header whose track claims more than it holds",
                   file_type() + box("moov", track(1, "vide", 0) + u32(4000) + "trak") + box("mdat", ""),
                   Shape::kUnreadable});
  cases.push_back({"a sample size table larger than its box",
                   file_type() + box("moov", track(1, "vide", 1000, {5})) + box("mdat", std::string(5, '\xf1')),
                   Shape::kUnreadable});
  cases.push_back(
      {"a header box with a size of 0", file_type() + u32(0) + "moov" + std::string(64, '\0'), Shape::kUnreadable});
  // What an earlier join leaves: its movie header lists every sample of its media data. A demuxer that gives
  // fewer must fail the join, so the count is the movie header's, never 0.
  cases.push_back(
      {"an unfragmented file, as a join writes it",
       file_type() + box("mdat", std::string(12, '\xf1')) +
           box("moov", full("mvhd", 0, std::string(96, '\0')) + track(1, "vide", 2, {5, 4}) + track(2, "soun", 1, {3})),
       Shape::kPlayable, 3});
  cases.push_back({"an unfragmented file whose movie header lists no sample of its media data",
                   file_type() + box("mdat", std::string(12, '\xf1')) +
                       box("moov", full("mvhd", 0, std::string(96, '\0')) + track(1, "vide", 0)),
                   Shape::kUnreadable});
  // What the window's recorder writes: its file type twice before the movie header, and a fragment header again
  // when the media data of the one before did not follow; the repeated header's samples are the ones there.
  {
    const Fragment first = fragment(1, 1, {9, 3, 5});
    const Fragment lost = fragment(2, 2, {4, 4});
    const Fragment again = fragment(3, 2, {4, 4, 4});
    cases.push_back(
        {"the window's own recording",
         file_type() + file_type() + fragmented_movie() + first.moof + first.mdat + lost.moof + again.moof + again.mdat,
         Shape::kPlayable, 6});
    cases.push_back({"a file type header after the movie header",
                     file_type() + fragmented_movie() + file_type() + first.moof + first.mdat, Shape::kUnreadable});
    cases.push_back({"a fragment header written again, cut",
                     file_type() + fragmented_movie() + first.moof + first.mdat + lost.moof + again.moof.substr(0, 20),
                     Shape::kPlayable, 3});
  }
  // What no sample could ever be read from: left out of the join, and removed with it.
  cases.push_back({"headers only", file_type() + fragmented_movie(), Shape::kNoSamples});
  cases.push_back({"a file cut inside its first box header", file_type().substr(0, 5), Shape::kNoHeaders});
  cases.push_back(
      {"a file cut inside its movie header", file_type() + fragmented_movie().substr(0, 300), Shape::kNoHeaders});
  cases.push_back({"a fragment without its file headers", fragment(1, 1, {4, 4}).moof + fragment(1, 1, {4, 4}).mdat,
                   Shape::kUnreadable});
  // A flipped size that sends a header box past the end of the file is not a cut: later boxes are inside it.
  {
    std::string bytes = recording().bytes;
    bytes.replace(file_type().size(), 4, u32(0x00ffffffU));
    cases.push_back({"a movie header whose size runs past the end", bytes, Shape::kUnreadable});
  }
  {
    // Media data whose size runs past the end while its fragment's samples are all there, more following them.
    const Recording r = recording();
    std::string bytes = r.bytes;
    const std::uint64_t first_mdat = r.fragments[0].mdat_body - 8;
    bytes.replace(first_mdat, 4, u32(0x00ffffffU));
    cases.push_back({"media data whose size runs past the end, whole fragments after it", bytes, Shape::kUnreadable});
  }
  return cases;
}

class DamagedRun : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedRun, IsToldApartFromARunWithoutVideo) {
  const Damaged& c = GetParam();
  const MemoryBytes source(c.bytes);
  const qz::Mp4RunFile run = qz::inspect_mp4_run(source);
  EXPECT_EQ(run.shape, c.shape) << shape_name(run.shape) << " " << run.unreadable;
  if (c.shape == Shape::kUnreadable) {
    EXPECT_FALSE(run.unreadable.empty()) << "an unreadable run says why";
  }
  if (c.shape == Shape::kPlayable) {
    EXPECT_EQ(run.samples, c.samples);
  }
  EXPECT_LE(source.largest_read, kMaxHeaderBox);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedRun, ::testing::ValuesIn(damaged_cases()),
                         [](const ::testing::TestParamInfo<Damaged>& info) { return std::to_string(info.index); });

// ---- files above 4 GiB ----------------------------------------------------------------------------------------

TEST(Mp4RunFile, AMediaDataOfMoreThan4GiBCutByACrashKeepsItsWholeSamplesWithA64BitSize) {
  // Six samples of 1 GiB each in media data with a 64-bit size, the file cut 4.5 GiB into them.
  const std::string headers = file_type() + fragmented_movie();
  const std::uint32_t gib = 1U << 30;
  const auto header = [&](std::uint32_t offset) {
    return moof_with(
        0, "",
        full("trun", 0x201, u32(6) + u32(offset) + u32(gib) + u32(gib) + u32(gib) + u32(gib) + u32(gib) + u32(gib)));
  };
  const std::string moof = header(header(0).size() + 16);
  const std::uint64_t mdat_at = headers.size() + moof.size();
  const std::uint64_t size = mdat_at + 16 + 4 * std::uint64_t{gib} + gib / 2;
  const SparseBytes source(size, {{0, headers + moof + u32(1) + "mdat" + u64(16 + 6 * std::uint64_t{gib})}});

  const qz::Mp4RunFile run = qz::inspect_mp4_run(source);
  ASSERT_EQ(run.shape, Shape::kPlayable) << shape_name(run.shape) << " " << run.unreadable;
  EXPECT_EQ(run.samples, 4u);
  EXPECT_EQ(run.keep_bytes, size);
  const std::uint64_t count_at = headers.size() + moof.size() - 32;  // the trun's count; its offset and 6 sizes follow
  EXPECT_EQ(run.patches, (std::vector<qz::Mp4RunFile::Patch>{{count_at, 4, 4}, {mdat_at + 8, size - mdat_at, 8}}));
  EXPECT_LE(source.largest_read, kMaxHeaderBox);
}

TEST(Mp4RunFile, AFragmentHeaderAsLargeAsA6GiBFileIsNeverReadWhole) {
  const std::string headers = file_type() + fragmented_movie();
  const std::uint64_t size = std::uint64_t{6} << 30;
  const SparseBytes source(size, {{0, headers + u32(1) + "moof" + u64(size - headers.size())}});
  const qz::Mp4RunFile run = qz::inspect_mp4_run(source);
  EXPECT_EQ(run.shape, Shape::kUnreadable);
  EXPECT_LE(source.largest_read, kMaxHeaderBox);
}

// ---- the file on disk -----------------------------------------------------------------------------------------

class RunOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qz-mp4-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(RunOnDisk, WhatCannotBeOpenedOrIsNoFileIsUnreadableNeverEmpty) {
  // A folder and a FIFO in a run's place: nothing the reader can measure or read, so nothing it may call empty.
  // The FIFO has no writer: a reader that waited on it would hang here.
  fs::create_directories(folder_ / "video-s-2.mp4");
  ASSERT_EQ(::mkfifo((folder_ / "video-s-3.mp4").c_str(), 0600), 0);
  for (const char* name : {"video-s-2.mp4", "video-s-3.mp4", "video-s-4.mp4"}) {
    const qz::Mp4RunFile run = qz::inspect_mp4_run(folder_ / name);
    EXPECT_EQ(run.shape, Shape::kUnreadable) << name << ": " << shape_name(run.shape);
    EXPECT_FALSE(run.unreadable.empty()) << name;
  }
}

TEST_F(RunOnDisk, ATrimmedCopyHoldsTheBytesKeptWithTheirPatches) {
  const Recording r = recording();
  const std::uint64_t cut = r.fragments[2].sample_ends[1] + 3;  // inside the third fragment's third sample
  const fs::path run_file = folder_ / "video-s.mp4";
  {
    std::ofstream out(run_file, std::ios::binary);
    out << r.bytes.substr(0, cut);
  }
  const qz::Mp4RunFile run = qz::inspect_mp4_run(run_file);
  ASSERT_EQ(run.shape, Shape::kPlayable) << run.unreadable;
  ASSERT_TRUE(run.needs_trimming(cut));
  const fs::path copy = folder_ / "copy.mp4";
  ASSERT_TRUE(qz::write_trimmed_mp4_run(run_file, run, copy).ok());
  std::ifstream in(copy, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(written, trimmed(r.bytes.substr(0, cut), run));
  EXPECT_EQ(qz::inspect_mp4_run(copy).samples, r.samples_before(cut));
}

}  // namespace
