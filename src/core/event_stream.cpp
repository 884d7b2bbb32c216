/*
 * Splits a byte stream into text blocks at blank lines. Incoming bytes collect in buffer_; push
 * cuts off each finished block and passes it through block_text, which decodes it and then
 * normalises line ends. The unfinished tail stays raw until a later push completes it or finish
 * hands it out.
 */
#include "core/event_stream.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace qz {

namespace {

std::string block_text(std::string_view bytes) {
  std::string text = decode_utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the "\r" directly before "\n" goes: a lone one stays, and "\r\r\n" becomes "\r\n".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int64_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  for (int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, i, length, c);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<std::string> EventBlockCutter::push(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<std::string> blocks;
  std::size_t start = 0;  // first byte of the block being looked at
  // After "data: a\r\n\r" (10 bytes) the scan resumes at 7, so a following "\n" completes the
  // separator begun there.
  std::size_t i = scan_from_;
  const std::size_t size = buffer_.size();
  while (i < size) {
    std::size_t separator = 0;
    if (buffer_[i] == '\n' && i + 1 < size && buffer_[i + 1] == '\n') {
      separator = 2;
    } else if (buffer_[i] == '\r' && buffer_.compare(i, 4, "\r\n\r\n") == 0) {
      separator = 4;
    }
    if (separator == 0) {
      ++i;
      continue;
    }
    blocks.push_back(block_text(std::string_view(buffer_).substr(start, i - start)));
    start = i + separator;
    i = start;
  }
  // Erased once, after the loop, because start and i are offsets into the unshortened buffer.
  buffer_.erase(0, start);
  // A separator may begin in the last three bytes and end in the next piece: look at them again then.
  scan_from_ = buffer_.size() > 3 ? buffer_.size() - 3 : 0;
  return blocks;
}

std::optional<std::string> EventBlockCutter::finish() {
  if (buffer_.empty()) return std::nullopt;
  std::string block = block_text(buffer_);
  buffer_.clear();
  scan_from_ = 0;
  return block;
}

}  // namespace qz
