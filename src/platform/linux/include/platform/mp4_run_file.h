#pragma once
// What the top-level boxes of a recorded run say before any demuxer reads it. The window's recorder writes
// fragmented MP4: the file type and movie headers, then one fragment (moof + mdat) after another. A crash or a
// full disk leaves a file cut anywhere, or nothing at all; a late chunk may begin a file with a fragment and no
// headers. These are told here from the box headers alone, at once, and a cut fragment is trimmed to the
// samples wholly on disk: the demuxer would otherwise give up on the streams at the first sample it cannot read,
// and with them every later-timed sample of the other kind that is wholly there.
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/result.h"

namespace qz {

struct Mp4RunFile {
  enum class Shape {
    kEmpty,      // no bytes at all
    kNoHeaders,  // does not begin with its file type and movie header
    kNoSamples,  // headers, and no fragment with a sample wholly on disk
    kPlayable,
  };
  Shape shape = Shape::kEmpty;
  bool fragmented = false;
  std::uint64_t samples = 0;     // samples of every track in the fragments kept
  std::uint64_t keep_bytes = 0;  // the file's length up to where its last usable box ends
  // Big-endian 32-bit values to write over the bytes kept, so that a cut fragment claims only what is there.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> patches;

  bool needs_trimming(std::uint64_t file_size) const { return keep_bytes < file_size || !patches.empty(); }
};

Mp4RunFile inspect_mp4_run(const std::filesystem::path& file);

// Writes the part of `file` that `run` keeps, with its patches, to `out`.
Result<void> write_trimmed_mp4_run(const std::filesystem::path& file, const Mp4RunFile& run,
                                   const std::filesystem::path& out);

}  // namespace qz
