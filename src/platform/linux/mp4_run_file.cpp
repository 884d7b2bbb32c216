#include "platform/mp4_run_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "core/fd_io.h"
#include "core/text_util.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// The largest header box (a movie or fragment header) that is read or believed. A recorder's fragment header is a
// few kilobytes, a long joined lesson's movie header a few megabytes; one that claims more is damage.
constexpr std::uint64_t kMaxHeaderBox = std::uint64_t{64} << 20;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr char kNotMp4[] = "不是 MP4 录像";
constexpr char kDamaged[] = "文件已损坏：";
constexpr std::array<const char*, 4> kTopLevelOnly{"ftyp", "moov", "moof", "mdat"};

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// Box types are four printable characters (© included); anything else is not a box header.
bool printable_type(const unsigned char* p) {
  return std::all_of(p, p + 4, [](unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == 0xa9; });
}

// Boxes only the file itself holds: one found inside another box means a size that moved.
bool top_level_only(const unsigned char* type) {
  return std::any_of(std::begin(kTopLevelOnly), std::end(kTopLevelOnly),
                     [&](const char* t) { return std::memcmp(type, t, 4) == 0; });
}

// Reads big-endian fields of one box body, never past its end.
class Cursor {
 public:
  Cursor(const Bytes& data, std::size_t begin, std::size_t end) : data_(data), at_(begin), end_(end) {}
  std::size_t left() const { return end_ - at_; }
  std::size_t at() const { return at_; }
  bool u32(std::uint32_t& out) {
    if (left() < 4) return false;
    out = be32(&data_[at_]);
    at_ += 4;
    return true;
  }
  bool u64(std::uint64_t& out) {
    if (left() < 8) return false;
    out = be64(&data_[at_]);
    at_ += 8;
    return true;
  }
  bool skip(std::size_t n) {
    if (left() < n) return false;
    at_ += n;
    return true;
  }

 private:
  const Bytes& data_;
  std::size_t at_;
  std::size_t end_;
};

struct Box {
  std::string type;
  std::size_t at;    // where its header begins
  std::size_t body;  // where its content begins
  std::size_t end;
};

// The boxes in [begin, end) of `data`, each wholly inside; nothing when one is not, or is a box only the file
// holds. Fewer than 8 bytes left over at the end are padding.
std::optional<std::vector<Box>> children(const Bytes& data, std::size_t begin, std::size_t end) {
  std::vector<Box> out;
  std::size_t at = begin;
  while (end - at >= 8) {
    std::uint64_t size = be32(&data[at]);
    std::size_t header = 8;
    if (size == 1) {
      if (end - at < 16) return std::nullopt;
      size = be64(&data[at + 8]);
      header = 16;
    }
    if (size < header || size > end - at || !printable_type(&data[at + 4])) return std::nullopt;
    if (top_level_only(&data[at + 4])) return std::nullopt;
    Box box{std::string(reinterpret_cast<const char*>(&data[at + 4]), 4), at, at + header,
            at + static_cast<std::size_t>(size)};
    at = box.end;
    out.push_back(std::move(box));
  }
  return out;
}

const Box* first_child(const std::vector<Box>& boxes, const char* type) {
  const auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == type; });
  return it == boxes.end() ? nullptr : &*it;
}

// What the movie header says: the samples its picture and sound tracks list (an unfragmented file's all), and the
// fragments' default sample sizes by track.
struct Movie {
  std::uint64_t listed = 0;
  bool fragmented = false;  // it announces fragments (mvex)
  std::map<std::uint32_t, std::uint32_t> default_size;
};

// One track run of a fragment: `count` samples from `data` on, each `uniform` bytes or as its table says.
struct TrackRun {
  std::uint64_t count_at = 0;  // in the file, for the patch that lowers the count
  std::uint32_t count = 0;
  std::uint64_t data = 0;
  std::uint64_t uniform = 0;
  std::size_t table = 0;  // where the first sample's size is in the fragment header, when not uniform
  std::size_t stride = 0;
};

struct Fragment {
  std::uint64_t at = 0;
  Bytes header;
  std::vector<TrackRun> runs;
};

// Where and how many of a fragment's samples lie wholly in its media data.
struct Placed {
  std::uint64_t samples = 0;
  std::uint64_t claimed = 0;
  std::uint64_t data_end = 0;  // where its last sample wholly on disk ends
  std::vector<Mp4RunFile::Patch> patches;
};

class Inspection {
 public:
  explicit Inspection(const RunBytes& bytes) : bytes_(bytes), size_(bytes.size()) {}

  Mp4RunFile run() {
    run_.size = size_;
    if (size_ == 0) return run_;
    run_.shape = Mp4RunFile::Shape::kNoHeaders;
    const bool whole = walk();
    if (!damage_.empty()) return unreadable();
    if (!whole) return run_;                       // cut inside its first box header
    if (pending_) run_.keep_bytes = pending_->at;  // its media data never came
    if (!movie_) {
      if (data_outside_fragments_) return damaged("媒体数据前缺少文件头");
      return run_;
    }
    if (run_.fragmented || movie_->fragmented) {
      if (data_outside_fragments_) return damaged("媒体数据不属于任何片段");
      run_.samples = add(movie_->listed, run_.samples);
    } else {
      // An earlier join's output: its movie header lists every sample, and its media data holds them.
      if (movie_->listed == 0 && data_outside_fragments_) return damaged("媒体数据未列入文件头");
      run_.samples = movie_->listed;
    }
    if (!damage_.empty()) return unreadable();
    run_.shape = run_.samples > 0 ? Mp4RunFile::Shape::kPlayable : Mp4RunFile::Shape::kNoSamples;
    return run_;
  }

 private:
  Mp4RunFile unreadable() {
    Mp4RunFile out;
    out.shape = Mp4RunFile::Shape::kUnreadable;
    out.size = size_;
    out.unreadable = damage_;
    return out;
  }
  Mp4RunFile damaged(const std::string& what) {
    damage_ = kDamaged + what;
    return unreadable();
  }
  bool damage(const std::string& what) {
    if (damage_.empty()) damage_ = kDamaged + what;
    return false;
  }
  bool read_failed(const std::string& why) {
    if (damage_.empty()) damage_ = why;
    return false;
  }
  std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    if (b > kMax - a) {
      damage("帧数溢出");
      return 0;
    }
    return a + b;
  }

  bool read(std::uint64_t at, std::size_t length, unsigned char* into) {
    if (at > size_ || length > size_ - at) return damage("读取越界");
    const Result<void> done = bytes_.read(at, length, into);
    return done ? true : read_failed(done.error());
  }
  bool read_box(std::uint64_t at, std::uint64_t size, Bytes& into) {
    if (size > kMaxHeaderBox) return damage("文件头过大");
    into.assign(static_cast<std::size_t>(size), 0);
    return read(at, into.size(), into.data());
  }

  // The top-level boxes, one after another. False when the walk ends early for a file cut inside its first box
  // header or damage; a cut is not damage and ends the walk where the last usable box ends.
  bool walk() {
    std::uint64_t at = 0;
    bool first = true;
    for (;;) {
      run_.keep_bytes = pending_ ? pending_->at : at;
      if (at == size_) return true;
      const std::uint64_t left = size_ - at;
      if (left < 8) return cut_in_header(first);
      std::array<unsigned char, 16> head{};
      if (!read(at, 8, head.data())) return false;
      std::uint64_t size = be32(head.data());
      const std::string type(reinterpret_cast<const char*>(head.data()) + 4, 4);
      std::uint64_t header = 8;
      if (size == 1) {
        if (left < 16) return cut_in_header(first);
        if (!read(at + 8, 8, head.data() + 8)) return false;
        size = be64(head.data() + 8);
        header = 16;
      } else if (size == 0) {
        // "To the end of the file": only media data still being written is left open so.
        if (type != "mdat") return damage(first ? kNotMp4 : "盒子大小为 0");
        size = left;
      }
      if (!printable_type(head.data() + 4) || size < header) return damage(first ? kNotMp4 : "盒子头不合法");
      if (first) {
        // A fragment that lost its file headers holds samples no demuxer can read alone: it is not proven empty,
        // so the join names it and keeps it rather than leaving it out to be removed.
        if (type == "moof") return damage("片段缺少文件头");
        if (type != "ftyp") return damage(kNotMp4);
      }
      first = false;
      if (size > left) return cut(at, header, size, type);
      if (!whole_box(at, header, size, type)) return false;
      at += size;
    }
  }

  // The file ends inside a box header: whatever was written of it is not a box yet.
  bool cut_in_header(bool first) {
    if (first) return false;
    pending_.reset();
    return true;
  }

  bool whole_box(std::uint64_t at, std::uint64_t header, std::uint64_t size, const std::string& type) {
    // The window's recorder writes a fragment header again when its media data did not follow (at a stop): the
    // first one's samples never came, and only the second is read. Its samples are not counted, so a demuxer
    // that makes something of them never fails the join.
    if (pending_ && type == "moof") pending_.reset();
    if (pending_ && type != "mdat") return damage("片段头之后缺少媒体数据");
    if (type == "ftyp") {
      // The window's recorder writes its file type twice, one after the other, before its movie header.
      if (at != file_type_end_ || movie_) return damage("重复的文件类型头");
      file_type_end_ = at + size;
    } else if (type == "moov") {
      if (movie_) return damage("重复的文件头");
      Bytes box;
      if (!read_box(at, size, box)) return false;
      return read_movie(box, header);
    } else if (type == "moof") {
      if (!movie_) return damage("片段在文件头之前");
      Fragment fragment;
      fragment.at = at;
      if (!read_box(at, size, fragment.header) || !read_fragment(fragment, header)) return false;
      run_.fragmented = true;
      pending_ = std::move(fragment);
    } else if (type == "mdat") {
      if (!pending_) {
        if (size > header) data_outside_fragments_ = true;
        return true;
      }
      Placed placed;
      if (!place(*pending_, at + header, at + size, false, placed)) return false;
      if (placed.samples < placed.claimed) return damage("片段的帧不在其媒体数据中");
      if (placed.claimed == 0 && size > header) return damage("媒体数据不属于任何帧");
      run_.samples = add(run_.samples, placed.samples);
      pending_.reset();
    }
    return damage_.empty();
  }

  // A box that goes on past the end of the file: what a crash leaves of the box it was writing, unless what is
  // there of it says otherwise.
  bool cut(std::uint64_t at, std::uint64_t header, std::uint64_t size, const std::string& type) {
    if (type == "mdat") {
      if (!pending_) {
        // A recorder writes its media data after the fragment header that describes it.
        if (run_.fragmented || (movie_ && movie_->fragmented)) return damage("媒体数据不属于任何片段");
        data_outside_fragments_ = true;
        return true;
      }
      Placed placed;
      if (!place(*pending_, at + header, size_, true, placed)) return false;
      if (placed.samples == 0) {
        run_.keep_bytes = pending_->at;  // the fragment header goes with its lost samples
        pending_.reset();
        return true;
      }
      // A crash ends the file inside the samples; bytes after them belong to no cut.
      if (placed.samples == placed.claimed && placed.data_end < size_) return damage("媒体数据的大小超出文件");
      run_.samples = add(run_.samples, placed.samples);
      run_.patches = std::move(placed.patches);
      if (header == 8)
        run_.patches.push_back({at, size_ - at, 4});
      else
        run_.patches.push_back({at + 8, size_ - at, 8});
      run_.keep_bytes = size_;
      pending_.reset();
      return damage_.empty();
    }
    if (pending_ && type != "moof") return damage("片段头之后缺少媒体数据");
    if (pending_) {
      // A fragment header written again, cut: neither has its samples on disk.
      run_.keep_bytes = pending_->at;
      pending_.reset();
      return true;
    }
    if (size > kMaxHeaderBox) return damage("盒子大小超出文件");
    // A header cut by a crash holds only its own parts; another top-level box inside it means its size is wrong.
    Bytes tail;
    if (!read_box(at, size_ - at, tail)) return false;
    for (std::size_t i = 8; i + 4 <= tail.size(); ++i)
      if (top_level_only(&tail[i])) return damage("盒子大小超出文件");
    run_.keep_bytes = at;
    return true;
  }

  bool read_movie(const Bytes& box, std::uint64_t header) {
    Movie movie;
    const auto parts = children(box, static_cast<std::size_t>(header), box.size());
    if (!parts) return damage("文件头的结构不合法");
    for (const Box& part : *parts) {
      if (part.type == "trak" && !read_track(box, part, movie)) return false;
      if (part.type == "mvex") {
        movie.fragmented = true;
        const auto extends = children(box, part.body, part.end);
        if (!extends) return damage("文件头的结构不合法");
        for (const Box& trex : *extends) {
          if (trex.type != "trex") continue;
          Cursor c(box, trex.body, trex.end);
          std::uint32_t track = 0;
          std::uint32_t size = 0;
          if (!c.skip(4) || !c.u32(track) || !c.skip(8) || !c.u32(size)) return damage("片段默认值不完整");
          movie.default_size[track] = size;
        }
      }
    }
    movie_ = std::move(movie);
    return true;
  }

  // Counts the samples a picture or sound track lists; other tracks are not read by the join.
  bool read_track(const Bytes& box, const Box& track, Movie& movie) {
    const auto in_track = children(box, track.body, track.end);
    if (!in_track) return damage("文件头的结构不合法");
    const Box* media = first_child(*in_track, "mdia");
    if (media == nullptr) return true;
    const auto in_media = children(box, media->body, media->end);
    if (!in_media) return damage("文件头的结构不合法");
    const Box* handler = first_child(*in_media, "hdlr");
    const Box* info = first_child(*in_media, "minf");
    if (handler == nullptr || info == nullptr) return true;
    Cursor h(box, handler->body, handler->end);
    std::uint32_t kind = 0;
    if (!h.skip(8) || !h.u32(kind)) return damage("轨道类型不完整");
    if (kind != 0x76696465U && kind != 0x736f756eU) return true;  // "vide", "soun"
    const auto in_info = children(box, info->body, info->end);
    if (!in_info) return damage("文件头的结构不合法");
    const Box* table = first_child(*in_info, "stbl");
    if (table == nullptr) return true;
    const auto in_table = children(box, table->body, table->end);
    if (!in_table) return damage("文件头的结构不合法");
    for (const Box& sizes : *in_table) {
      if (sizes.type != "stsz" && sizes.type != "stz2") continue;
      Cursor c(box, sizes.body, sizes.end);
      std::uint32_t sample_size = 0;
      std::uint32_t count = 0;
      if (!c.skip(4) || !c.u32(sample_size) || !c.u32(count)) return damage("帧大小表不完整");
      std::uint64_t table_bytes = 0;
      if (sizes.type == "stz2") {
        const std::uint32_t bits = sample_size & 0xffU;
        if (bits != 4 && bits != 8 && bits != 16) return damage("帧大小表不合法");
        table_bytes = (std::uint64_t{count} * bits + 7) / 8;
      } else if (sample_size == 0) {
        table_bytes = std::uint64_t{count} * 4;
      } else if (count > 0 && sample_size > size_ / count) {
        return damage("帧大小表超出文件");
      }
      if (table_bytes > c.left()) return damage("帧大小表超出其盒子");
      movie.listed = add(movie.listed, count);
    }
    return damage_.empty();
  }

  // Reads where each track run of a fragment places its samples; no sample is looked at yet.
  bool read_fragment(Fragment& f, std::uint64_t header) {
    const Bytes& h = f.header;
    const auto parts = children(h, static_cast<std::size_t>(header), h.size());
    if (!parts) return damage("片段头的结构不合法");
    bool first_traf = true;
    std::uint64_t previous_end = f.at;
    for (const Box& traf : *parts) {
      if (traf.type != "traf") continue;
      const auto in_traf = children(h, traf.body, traf.end);
      if (!in_traf) return damage("片段头的结构不合法");
      if (in_traf->empty() || in_traf->front().type != "tfhd") return damage("片段缺少其轨道头");
      Cursor c(h, in_traf->front().body, in_traf->front().end);
      std::uint32_t flags = 0;
      std::uint32_t track = 0;
      if (!c.u32(flags) || !c.u32(track)) return damage("片段轨道头不完整");
      flags &= 0xffffffU;
      // Without a base offset of its own, a track fragment's data follows the previous one's, the first's the
      // fragment header's first byte.
      std::uint64_t base = first_traf || (flags & 0x20000U) != 0 ? f.at : previous_end;
      std::optional<std::uint64_t> default_size;
      if (const auto it = movie_->default_size.find(track); it != movie_->default_size.end() && it->second > 0)
        default_size = it->second;
      if ((flags & 0x1U) != 0 && !c.u64(base)) return damage("片段轨道头不完整");
      if ((flags & 0x2U) != 0 && !c.skip(4)) return damage("片段轨道头不完整");
      if ((flags & 0x8U) != 0 && !c.skip(4)) return damage("片段轨道头不完整");
      if ((flags & 0x10U) != 0) {
        std::uint32_t size = 0;
        if (!c.u32(size)) return damage("片段轨道头不完整");
        default_size = size;
      }
      if ((flags & 0x20U) != 0 && !c.skip(4)) return damage("片段轨道头不完整");
      first_traf = false;
      std::uint64_t next = base;
      for (const Box& trun : *in_traf) {
        if (trun.type != "trun") continue;
        TrackRun run;
        if (!read_track_run(h, trun, f.at, base, next, default_size, run)) return false;
        f.runs.push_back(run);
      }
      previous_end = next;
    }
    return true;
  }

  // `next` is where the previous run of the track fragment ended, and becomes where this one ends.
  bool read_track_run(const Bytes& h, const Box& trun, std::uint64_t fragment_at, std::uint64_t base,
                      std::uint64_t& next, const std::optional<std::uint64_t>& default_size, TrackRun& run) {
    Cursor c(h, trun.body, trun.end);
    std::uint32_t flags = 0;
    if (!c.u32(flags)) return damage("片段帧表不完整");
    run.count_at = fragment_at + c.at();
    if (!c.u32(run.count)) return damage("片段帧表不完整");
    run.data = next;
    if ((flags & 0x1U) != 0) {
      std::uint32_t raw = 0;
      if (!c.u32(raw)) return damage("片段帧表不完整");
      const auto offset = static_cast<std::int32_t>(raw);
      const std::uint64_t magnitude =
          offset < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(offset))
                     : static_cast<std::uint64_t>(offset);
      if (offset < 0 ? magnitude > base : magnitude > kMax - base) return damage("帧的位置超出范围");
      run.data = offset < 0 ? base - magnitude : base + magnitude;
    }
    if ((flags & 0x4U) != 0 && !c.skip(4)) return damage("片段帧表不完整");
    std::size_t entry = 0;
    for (std::uint32_t field : {0x100U, 0x200U, 0x400U, 0x800U})
      if ((flags & field) != 0) entry += 4;
    // A count or a flag the table cannot hold is damage. A table may hold more: a trimmed run's count was lowered.
    if (std::uint64_t{run.count} * entry > c.left()) return damage("片段帧数与帧表不符");
    std::uint64_t bytes = 0;
    if ((flags & 0x200U) != 0) {
      run.table = c.at() + ((flags & 0x100U) != 0 ? 4 : 0);
      run.stride = entry;
      for (std::uint32_t i = 0; i < run.count; ++i) bytes += be32(&h[run.table + entry * i]);
    } else {
      if (run.count > 0 && (!default_size || *default_size == 0)) return damage("片段未写明帧的大小");
      run.uniform = default_size.value_or(0);
      if (run.count > 0 && run.uniform > kMax / run.count) return damage("帧的位置超出范围");
      bytes = run.uniform * run.count;
    }
    if (bytes > kMax - run.data) return damage("帧的位置超出范围");
    next = run.data + bytes;
    return true;
  }

  // Places a fragment's samples in its media data [begin, end). Whole media data must hold every sample; media
  // data cut at the end of the file (`cut`) holds those that end before it, and each run's count is patched to them.
  bool place(const Fragment& f, std::uint64_t begin, std::uint64_t end, bool cut, Placed& placed) {
    for (const TrackRun& run : f.runs) {
      placed.claimed += run.count;
      if (run.count == 0) continue;
      if (run.data < begin) return damage("片段的帧不在其媒体数据中");
      std::uint64_t whole = 0;
      std::uint64_t at = run.data;
      if (run.stride == 0) {
        whole = at >= end ? 0 : std::min<std::uint64_t>(run.count, (end - at) / run.uniform);
        at += whole * run.uniform;
      } else {
        for (; whole < run.count; ++whole) {
          const std::uint64_t size = be32(&f.header[run.table + run.stride * whole]);
          if (size > end - std::min(at, end)) break;
          at += size;
        }
      }
      if (whole < run.count) {
        if (!cut) return damage("片段的帧不在其媒体数据中");
        placed.patches.push_back({run.count_at, whole, 4});
      }
      placed.samples += whole;
      if (whole > 0) placed.data_end = std::max(placed.data_end, at);
    }
    return true;
  }

  const RunBytes& bytes_;
  const std::uint64_t size_;
  Mp4RunFile run_;
  std::string damage_;
  std::optional<Movie> movie_;
  std::optional<Fragment> pending_;  // the fragment header waiting for its media data
  std::uint64_t file_type_end_ = 0;  // where the file type headers at the start end
  bool data_outside_fragments_ = false;
};

class FileBytes final : public RunBytes {
 public:
  FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<void> read(std::uint64_t offset, std::size_t length, unsigned char* into) const override {
    return pread_all(fd_, offset, into, length);
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

Mp4RunFile inspect_mp4_run(const RunBytes& bytes) {
  try {
    return Inspection(bytes).run();
  } catch (const std::bad_alloc&) {
    Mp4RunFile run;
    run.shape = Mp4RunFile::Shape::kUnreadable;
    run.size = bytes.size();
    run.unreadable = "内存不足";
    return run;
  }
}

Mp4RunFile inspect_mp4_run(const fs::path& file) {
  std::uint64_t size = 0;
  Result<int> opened = open_regular_for_reading(file, size);
  if (!opened) {
    Mp4RunFile run;
    run.shape = Mp4RunFile::Shape::kUnreadable;
    run.unreadable = opened.error();
    return run;
  }
  const Fd fd(*opened);
  return inspect_mp4_run(FileBytes(fd.get(), size));
}

Result<void> write_trimmed_mp4_run(const fs::path& file, const Mp4RunFile& run, const fs::path& out) {
  std::uint64_t size = 0;
  Result<int> opened = open_regular_for_reading(file, size);
  if (!opened) return fail("录像无法读取: " + opened.error());
  const Fd in(*opened);
  if (size < run.keep_bytes) return fail("录像无法读取: 文件在读取时变短");
  Result<int> created = open_regular_for_writing(out, O_TRUNC);
  if (!created) return fail("录像无法写入: " + created.error());
  const Fd to(*created);
  const FileBytes from(in.get(), size);
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  for (std::uint64_t at = 0; at < run.keep_bytes;) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(run.keep_bytes - at, buffer.size()));
    if (Result<void> read = from.read(at, chunk, buffer.data()); !read) return fail("录像无法读取: " + read.error());
    if (Result<void> written = write_all(to.get(), buffer.data(), chunk); !written)
      return fail("录像无法写入: " + written.error());
    at += chunk;
  }
  for (const Mp4RunFile::Patch& patch : run.patches) {
    std::array<unsigned char, 8> bytes{};
    for (unsigned i = 0; i < patch.width; ++i)
      bytes[i] = static_cast<unsigned char>(patch.value >> (8 * (patch.width - 1 - i)));
    if (patch.offset > run.keep_bytes || patch.width > run.keep_bytes - patch.offset)
      return fail("录像无法写入: 修补位置超出文件");
    if (::pwrite(to.get(), bytes.data(), patch.width, static_cast<off_t>(patch.offset)) !=
        static_cast<ssize_t>(patch.width))
      return fail("录像无法写入: " + errno_text(errno));
  }
  return {};
}

}  // namespace qz
