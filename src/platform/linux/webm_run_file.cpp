#include "platform/webm_run_file.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace qz {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kCluster = 0x1f43b675;
constexpr std::uint32_t kSimpleBlock = 0xa3;
constexpr std::uint32_t kBlockGroup = 0xa0;
constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// The elements a segment holds at its top level: in a cluster of open size, the next of these ends the cluster.
bool is_top_level(std::uint32_t id) {
  switch (id) {
    case kCluster:
    case 0x114d9b74:  // seek head
    case 0x1549a966:  // segment info
    case 0x1654ae6b:  // tracks
    case 0x1c53bb6b:  // cues
    case 0x1941a469:  // attachments
    case 0x1043a770:  // chapters
    case 0x1254c367:  // tags
      return true;
    default: return false;
  }
}

struct Header {
  std::uint32_t id = 0;
  std::uint64_t size = 0;  // kUnknownSize when left open
  std::uint64_t body = 0;  // where the element's body begins
};

enum class Read { kWhole, kCut, kNoElement };

class Scanner {
 public:
  Scanner(std::ifstream& in, std::uint64_t file_size) : in_(in), file_size_(file_size) {}

  // The element header at `at`: kCut when the file ends inside it, kNoElement when its bytes are no header.
  Read header(std::uint64_t at, Header& h) {
    std::array<unsigned char, 12> b{};
    const std::uint64_t available = std::min<std::uint64_t>(b.size(), file_size_ - std::min(at, file_size_));
    if (available == 0) return Read::kCut;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    if (!in_.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(available))) {
      failed_ = true;
      return Read::kCut;
    }
    const int id_length = leading_zeros(b[0]) + 1;
    if (id_length > 4) return Read::kNoElement;
    if (static_cast<std::uint64_t>(id_length) >= available) return Read::kCut;
    std::uint32_t id = 0;
    for (int i = 0; i < id_length; ++i) id = (id << 8) | b[static_cast<std::size_t>(i)];
    const unsigned char first = b[static_cast<std::size_t>(id_length)];
    const int size_length = leading_zeros(first) + 1;
    if (size_length > 8) return Read::kNoElement;
    if (static_cast<std::uint64_t>(id_length) + static_cast<std::uint64_t>(size_length) > available) return Read::kCut;
    std::uint64_t size = first & (0xffU >> size_length);
    bool all_ones = size == (0xffU >> size_length);
    for (int i = 1; i < size_length; ++i) {
      const unsigned char byte = b[static_cast<std::size_t>(id_length) + static_cast<std::size_t>(i)];
      size = (size << 8) | byte;
      all_ones = all_ones && byte == 0xff;
    }
    h.id = id;
    h.size = all_ones ? kUnknownSize : size;
    h.body = at + static_cast<std::uint64_t>(id_length) + static_cast<std::uint64_t>(size_length);
    return Read::kWhole;
  }

  // Whether the element ends within the file.
  bool whole(const Header& h) const { return h.size != kUnknownSize && h.size <= file_size_ - h.body; }
  bool failed() const { return failed_; }

 private:
  static int leading_zeros(unsigned char byte) {
    int n = 0;
    for (unsigned mask = 0x80; mask != 0 && (byte & mask) == 0; mask >>= 1) ++n;
    return n;
  }

  std::ifstream& in_;
  std::uint64_t file_size_;
  bool failed_ = false;
};

}  // namespace

Result<WebmRunFile> inspect_webm_run(const fs::path& file) {
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(file, ec);
  if (ec) return fail(ec.message());
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  Scanner scan(in, file_size);
  WebmRunFile run;
  const auto damaged = [&](std::uint64_t at) {
    run.shape = WebmRunFile::Shape::kDamaged;
    run.damaged_at = at;
  };
  const auto done = [&]() -> Result<WebmRunFile> {
    if (scan.failed()) return fail("读取中断");
    if (run.shape != WebmRunFile::Shape::kDamaged)
      run.shape = run.blocks > 0 ? WebmRunFile::Shape::kPlayable : WebmRunFile::Shape::kNoSamples;
    return run;
  };

  Header h;
  Read r = scan.header(0, h);
  if (r == Read::kCut) return done();
  if (r == Read::kNoElement || h.id != 0x1a45dfa3 || h.size == kUnknownSize) {
    damaged(0);
    return done();
  }
  if (!scan.whole(h)) return done();  // cut inside the EBML header
  std::uint64_t at = h.body + h.size;
  r = scan.header(at, h);
  if (r == Read::kCut) return done();
  if (r == Read::kNoElement || h.id != kSegment) {
    damaged(at);
    return done();
  }
  const std::uint64_t segment_end = scan.whole(h) ? h.body + h.size : file_size;
  at = h.body;
  while (at < segment_end) {
    r = scan.header(at, h);
    if (r == Read::kCut) break;
    if (r == Read::kNoElement) {
      damaged(at);
      break;
    }
    if (h.id != kCluster) {
      if (h.size == kUnknownSize) {
        damaged(at);
        break;
      }
      if (!scan.whole(h)) break;  // cut inside it
      at = h.body + h.size;
      continue;
    }
    // A cluster: its blocks, up to its end or, when its size was left open, up to the next top-level element.
    const bool open = h.size == kUnknownSize;
    const std::uint64_t cluster_end = open || !scan.whole(h) ? file_size : h.body + h.size;
    std::uint64_t p = h.body;
    bool stop = false;
    while (p < cluster_end) {
      Header child;
      r = scan.header(p, child);
      if (r == Read::kCut) {
        stop = true;
        break;
      }
      if (r == Read::kNoElement || (child.size == kUnknownSize && !is_top_level(child.id))) {
        damaged(p);
        stop = true;
        break;
      }
      if (open && is_top_level(child.id)) break;
      if (!scan.whole(child)) {
        stop = true;  // cut inside a block: what is before it is whole
        break;
      }
      if (child.id == kSimpleBlock || child.id == kBlockGroup) ++run.blocks;
      p = child.body + child.size;
    }
    if (stop) break;
    at = p;
  }
  return done();
}

}  // namespace qz
