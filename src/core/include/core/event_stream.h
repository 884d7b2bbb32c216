#pragma once
// Cutting a server-sent event stream into its blocks as the bytes arrive. The cutter keeps raw bytes
// until a block is complete, so neither a character nor a separator split between two pieces of the
// body changes what comes out: every way of cutting the same body into pieces gives the same blocks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed part).
std::string decode_utf8_lossy(std::string_view bytes);

class EventBlockCutter {
 public:
  // Appends the next piece of the body and gives the blocks it completed, in order. A block ends at
  // the first "\n\n" or "\r\n\r\n", whichever begins first; it comes out decoded (decode_utf8_lossy)
  // with every "\r\n" turned into "\n".
  std::vector<std::string> push(std::string_view bytes);

  // The body ended: the bytes after the last separator as one more block, decoded the same way, or
  // nothing when no byte is left.
  std::optional<std::string> finish();

  // Bytes of the block still waiting for its separator.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t scan_from_ = 0;  // no separator begins before this offset of buffer_
};

}  // namespace qz
