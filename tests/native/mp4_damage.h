#pragma once
// Damage done to a whole MP4 file for the tests that show what the join makes of it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "test_files.h"

namespace qz::test {

// Points every chunk of an unfragmented file (what a join writes) past its end: the movie header still lists every
// sample, and a demuxer finds none of them.
inline void point_chunks_past_the_end(const std::filesystem::path& file) {
  std::string bytes = slurp(file);
  for (std::size_t at = bytes.find("stco"); at != std::string::npos; at = bytes.find("stco", at + 4)) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    const std::uint32_t chunks = (b(at + 8) << 24) | (b(at + 9) << 16) | (b(at + 10) << 8) | b(at + 11);
    for (std::uint32_t i = 0; i < chunks; ++i)
      bytes.replace(at + 12 + 4 * std::size_t{i}, 4, std::string("\x7f\xff\xff\x00", 4));
  }
  spit(file, bytes);
}

}  // namespace qz::test
