#pragma once
// What the boxes of a recorded run say before any demuxer reads it. The window's recorder writes fragmented MP4:
// the file type and movie headers, then one fragment (moof + mdat) after another; an earlier join leaves one
// unfragmented MP4 whose movie header lists every sample. A crash or a full disk leaves a file cut anywhere, or
// nothing at all. These are told here from the boxes alone, at once, and a cut fragment is trimmed to the
// samples wholly on disk: the demuxer would otherwise give up on the streams at the first sample it cannot read,
// and with them every later-timed sample of the other kind that is wholly there.
//
// Only a file with no byte, no header or no sample is ever taken for one without video. A file that cannot be
// read, or whose boxes contradict each other in a way no cut leaves (a size past its parent, a count its box
// cannot hold, a sample outside its media data), is unreadable: it may hold video, so it is kept as it is.
// Every read is bounded by the box it is in and by the file, and nothing larger than a header box is held.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace qz {

// The bytes of a run, read where the reader asks; the file on disk, or what a test puts in its place.
class RunBytes {
 public:
  virtual ~RunBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes from `offset` (inside size()) into `into`, or why they could not be read.
  virtual Result<void> read(std::uint64_t offset, std::size_t length, unsigned char* into) const = 0;
};

struct Mp4RunFile {
  enum class Shape {
    kEmpty,       // no bytes at all
    kNoHeaders,   // its file type and movie header are not whole, and nothing follows them
    kNoSamples,   // headers, and no sample wholly on disk
    kPlayable,    // samples to read
    kUnreadable,  // a read failed, or the boxes are damaged: see `unreadable`
  };
  Shape shape = Shape::kEmpty;
  std::string unreadable;  // why, for kUnreadable
  std::uint64_t size = 0;  // the file's length when it was read
  bool fragmented = false;
  // Samples of every track the movie header lists, and of the fragments kept: what a demuxer must give.
  std::uint64_t samples = 0;
  std::uint64_t keep_bytes = 0;  // the file's length up to where its last usable box ends
  // Big-endian values of `width` bytes (4 or 8) to write over the bytes kept, so that a cut fragment claims only
  // what is there.
  struct Patch {
    std::uint64_t offset = 0;
    std::uint64_t value = 0;
    unsigned width = 4;

    bool operator==(const Patch&) const = default;
  };
  std::vector<Patch> patches;

  bool needs_trimming(std::uint64_t file_size) const { return keep_bytes < file_size || !patches.empty(); }
};

Mp4RunFile inspect_mp4_run(const RunBytes& bytes);
// A file that cannot be opened or measured, or is not a regular file, is unreadable; a FIFO is never waited on.
Mp4RunFile inspect_mp4_run(const std::filesystem::path& file);

// Writes the part of `file` that `run` keeps, with its patches, to `out`.
Result<void> write_trimmed_mp4_run(const std::filesystem::path& file, const Mp4RunFile& run,
                                   const std::filesystem::path& out);

}  // namespace qz
