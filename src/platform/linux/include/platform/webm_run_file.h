#pragma once
// What the element headers of a recorded WebM run say before any demuxer reads it. A WebKit on a newer GStreamer
// records WebM: the EBML header, a segment (its size left open while it records) holding the track headers, then
// one cluster of blocks after another. A crash leaves the file cut anywhere; a broken disk can leave bytes that are
// no element at all. The blocks wholly on disk are counted here, so that a demuxer that gives fewer tells a
// damaged run from a whole one, and a run of headers alone is known to hold nothing.
#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace qz {

// The first four bytes of every Matroska and WebM file: the EBML header's element id.
inline constexpr unsigned char kEbmlMagic[4] = {0x1a, 0x45, 0xdf, 0xa3};

struct WebmRunFile {
  enum class Shape {
    kNoSamples,  // headers (or a part of them) and not one block wholly on disk
    kPlayable,   // blocks wholly on disk, and nothing but whole elements before where the file is cut
    kDamaged,    // bytes that are no element, before the end of the file: the demuxer cannot be trusted with it
  };
  Shape shape = Shape::kNoSamples;
  std::uint64_t blocks = 0;      // blocks (simple blocks and block groups) wholly on disk
  std::uint64_t damaged_at = 0;  // where the first byte that is no element lies, for kDamaged
};

// Fails only when the file cannot be read: a read error says nothing of what the file holds.
Result<WebmRunFile> inspect_webm_run(const std::filesystem::path& file);

}  // namespace qz
