/*
 * Finds a packaged file by binary search and decompresses it afresh on each call. An unknown key
 * and data that does not decode both come back as an empty optional.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace qz {

std::optional<std::string> lookup_asset(std::string_view key) {
  const auto entries = asset_entries();
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (it == entries.end() || std::string_view(it->key) != key) return std::nullopt;

  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = it->size;
  const uint8_t* next_in = it->data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // With no output space offered, the decoder keeps the bytes in its own buffer; they are copied
    // out before the next decoder call.
    size_t avail_out = 0;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    size_t n = 0;
    const uint8_t* chunk = BrotliDecoderTakeOutput(st, &n);
    if (n) out.append(reinterpret_cast<const char*>(chunk), n);
  }
  BrotliDecoderDestroyInstance(st);
  // Truncated data ends the loop asking for more input, so no partial file is returned.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace qz
