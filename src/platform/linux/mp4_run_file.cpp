#include "platform/mp4_run_file.h"

#include <array>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

namespace qz {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// Calls `each(type, box_begin, body_begin, box_end)` for every whole box in [begin, end) of `data`.
void for_each_box(const Bytes& data, std::size_t begin, std::size_t end,
                  const std::function<void(const std::string&, std::size_t, std::size_t, std::size_t)>& each) {
  std::size_t at = begin;
  while (at + 8 <= end) {
    std::uint64_t size = be32(&data[at]);
    std::size_t header = 8;
    if (size == 1) {
      if (at + 16 > end) return;
      size = be64(&data[at + 8]);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return;
    each(std::string(reinterpret_cast<const char*>(&data[at + 4]), 4), at, at + header,
         at + static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(size);
  }
}

struct Counted {
  std::uint64_t samples = 0;  // samples wholly inside the file
  std::uint64_t claimed = 0;  // samples the fragment's runs name
};

// The samples of a fragment whose media data is whole up to `file_size`. With `patches` given, each track run's
// sample count is lowered to the samples wholly on disk. Sample data is placed as the track fragment header says:
// from its base offset, else from the fragment's first byte; a run without an offset of its own continues where
// the previous run of that track fragment ended.
Counted count_fragment(const Bytes& moof, std::uint64_t moof_at, std::uint64_t file_size,
                       std::vector<std::pair<std::uint64_t, std::uint32_t>>* patches) {
  Counted counted;
  for_each_box(moof, 0, moof.size(), [&](const std::string& type, std::size_t, std::size_t body, std::size_t end) {
    if (type != "moof") return;
    for_each_box(
        moof, body, end, [&](const std::string& traf_type, std::size_t, std::size_t traf_body, std::size_t traf_end) {
          if (traf_type != "traf") return;
          std::uint64_t base = moof_at;
          std::uint32_t default_size = 0;
          std::uint64_t next_data = 0;
          bool have_next = false;
          for_each_box(moof, traf_body, traf_end,
                       [&](const std::string& box, std::size_t box_at, std::size_t box_body, std::size_t box_end) {
                         if (box_end - box_body < 8) return;
                         const std::uint32_t flags = be32(&moof[box_body]) & 0xffffffU;
                         std::size_t p = box_body + 4;
                         if (box == "tfhd") {
                           p += 4;  // track id
                           if ((flags & 0x1U) != 0 && p + 8 <= box_end) {
                             base = be64(&moof[p]);
                             p += 8;
                           }
                           if ((flags & 0x2U) != 0) p += 4;
                           if ((flags & 0x8U) != 0) p += 4;
                           if ((flags & 0x10U) != 0 && p + 4 <= box_end) default_size = be32(&moof[p]);
                           return;
                         }
                         if (box != "trun") return;
                         const std::uint32_t count = be32(&moof[p]);
                         const std::size_t count_at = p;
                         p += 4;
                         std::uint64_t data = have_next ? next_data : base;
                         if ((flags & 0x1U) != 0) {
                           data = base + static_cast<std::uint64_t>(static_cast<std::int32_t>(be32(&moof[p])));
                           p += 4;
                         }
                         if ((flags & 0x4U) != 0) p += 4;
                         std::size_t entry = 0;
                         for (std::uint32_t f : {0x100U, 0x200U, 0x400U, 0x800U})
                           if ((flags & f) != 0) entry += 4;
                         std::uint32_t whole = 0;
                         for (std::uint32_t i = 0; i < count; ++i) {
                           std::uint32_t size = default_size;
                           if ((flags & 0x200U) != 0) {
                             const std::size_t at = p + entry * i + ((flags & 0x100U) != 0 ? 4 : 0);
                             if (at + 4 > box_end) break;
                             size = be32(&moof[at]);
                           }
                           if (data + size > file_size) break;
                           data += size;
                           ++whole;
                         }
                         next_data = data;
                         have_next = true;
                         counted.samples += whole;
                         counted.claimed += count;
                         if (patches != nullptr && whole < count) patches->emplace_back(moof_at + count_at, whole);
                         (void)box_at;
                       });
        });
  });
  return counted;
}

}  // namespace

Mp4RunFile inspect_mp4_run(const fs::path& file) {
  Mp4RunFile run;
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(file, ec);
  if (ec || file_size == 0) return run;
  std::ifstream in(file, std::ios::binary);
  run.shape = Mp4RunFile::Shape::kNoHeaders;
  if (!in) return run;

  bool first = true;
  bool has_movie = false;
  std::uint64_t at = 0;
  std::uint64_t fragment_at = 0;  // where the fragment waiting for its media data begins
  Bytes fragment;
  bool unfragmented_data = false;
  for (;;) {
    std::array<unsigned char, 16> head{};
    in.seekg(static_cast<std::streamoff>(at));
    const bool whole_header = file_size - at >= 8 && in.read(reinterpret_cast<char*>(head.data()), 8);
    std::uint64_t size = whole_header ? be32(head.data()) : 0;
    const std::string type = whole_header ? std::string(reinterpret_cast<const char*>(head.data()) + 4, 4) : "";
    std::uint64_t header = 8;
    if (whole_header && size == 1) {
      // A short read leaves the size at zero, which no whole box has.
      if (file_size - at >= 16) in.read(reinterpret_cast<char*>(head.data()) + 8, 8);
      size = be64(head.data() + 8);
      header = 16;
    } else if (whole_header && size == 0) {
      size = file_size - at;
    }
    if (first && type != "ftyp") return run;
    first = false;
    const bool whole = whole_header && size >= header && size <= file_size - at;
    if (!whole) {
      // The box a crash cut. Media data keeps the samples wholly on disk and claims no more; anything else ends
      // the file where it begins, taking a fragment header that has lost its media data with it.
      if (type == "mdat" && !fragment.empty() && header == 8) {
        const Counted kept = count_fragment(fragment, fragment_at, file_size, &run.patches);
        if (kept.samples > 0) {
          run.samples += kept.samples;
          run.patches.emplace_back(at, static_cast<std::uint32_t>(file_size - at));
          run.keep_bytes = file_size;
        } else {
          run.patches.clear();
          run.keep_bytes = fragment_at;
        }
      } else {
        run.keep_bytes = fragment.empty() ? at : fragment_at;
      }
      break;
    }
    if (type == "moov") has_movie = true;
    if (type == "mdat" && fragment.empty() && !run.fragmented) unfragmented_data = true;
    if (type == "moof") {
      run.fragmented = true;
      if (!has_movie) return run;
      fragment.assign(static_cast<std::size_t>(size), 0);
      in.seekg(static_cast<std::streamoff>(at));
      if (!in.read(reinterpret_cast<char*>(fragment.data()), static_cast<std::streamsize>(size))) return run;
      fragment_at = at;
    } else if (type == "mdat" && !fragment.empty()) {
      const Counted counted = count_fragment(fragment, fragment_at, file_size, nullptr);
      run.samples += counted.samples;
      fragment.clear();
    }
    at += size;
    run.keep_bytes = fragment.empty() ? at : fragment_at;
    if (at == file_size) break;
  }
  if (!has_movie) return run;
  // A file whose samples are all described in its movie header (an earlier join's output) is read as it is.
  const bool playable = run.fragmented ? run.samples > 0 : unfragmented_data;
  run.shape = playable ? Mp4RunFile::Shape::kPlayable : Mp4RunFile::Shape::kNoSamples;
  return run;
}

Result<void> write_trimmed_mp4_run(const fs::path& file, const Mp4RunFile& run, const fs::path& out) {
  std::ifstream in(file, std::ios::binary);
  std::ofstream to(out, std::ios::binary | std::ios::trunc);
  if (!in || !to) return fail("录像无法读取或写入: " + out.string());
  std::vector<char> buffer(1 << 20);
  std::uint64_t left = run.keep_bytes;
  while (left > 0) {
    const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
    if (!in.read(buffer.data(), chunk)) return fail("录像无法读取: " + file.string());
    to.write(buffer.data(), chunk);
    left -= static_cast<std::uint64_t>(chunk);
  }
  for (const auto& [offset, value] : run.patches) {
    const std::array<char, 4> bytes{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                                    static_cast<char>(value >> 8), static_cast<char>(value)};
    to.seekp(static_cast<std::streamoff>(offset));
    to.write(bytes.data(), bytes.size());
  }
  to.flush();
  if (!to) return fail("录像无法写入: " + out.string());
  return {};
}

}  // namespace qz
