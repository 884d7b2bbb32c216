#pragma once
// The simple blocks of a WebM file as a streaming webmmux writes them (clusters of open size), found from each
// cluster's id: where tests cut or damage a run.
#include <cstddef>
#include <string>
#include <vector>

namespace qz::test {

// The EBML elements of a WebM file down to the blocks: their id, where they begin and where their body begins.
struct Element {
  std::string id;  // the id's bytes
  std::size_t begin;
  std::size_t body;
  std::size_t end;  // the file's end for a size left open
};

inline std::vector<Element> blocks_of(const std::string& bytes) {
  // Simple blocks (id 0xa3) inside clusters; found by walking from each cluster's id.
  std::vector<Element> out;
  const std::string cluster("\x1f\x43\xb6\x75", 4);
  for (std::size_t at = bytes.find(cluster); at != std::string::npos; at = bytes.find(cluster, at + 4)) {
    std::size_t p = at + 4 + 8;  // the cluster's size: 8 bytes, left open by a streaming muxer
    const std::size_t next = bytes.find(cluster, at + 4);
    const std::size_t cluster_end = next == std::string::npos ? bytes.size() : next;
    while (p + 2 < cluster_end) {
      const auto id = static_cast<unsigned char>(bytes[p]);
      const auto first = static_cast<unsigned char>(bytes[p + 1]);
      int length = 1;
      while (length <= 8 && (first & (0x80U >> (length - 1))) == 0) ++length;
      std::size_t size = first & (0xffU >> length);
      for (int i = 1; i < length; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[p + 1 + i]);
      const std::size_t body = p + 1 + static_cast<std::size_t>(length);
      if (id == 0xa3) out.push_back(Element{bytes.substr(p, 1), p, body, body + size});
      p = body + size;
    }
  }
  return out;
}

}  // namespace qz::test
