/*
 * Converts between bytes and padded standard Base64 through libsodium. Decoding is strict: no
 * characters are skipped, the whole text must be consumed, and a refusal says what was wrong.
 * Empty input gives empty output both ways.
 */
#include "core/base64.h"

#include <sodium.h>

namespace qz {

namespace {

bool in_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

// sodium_init returns 1 when the library was already set up, so only a negative result is a
// failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::vector<unsigned char>> decode_standard_base64(std::string_view b64) {
  std::vector<unsigned char> out;
  if (b64.empty()) return out;
  if (!sodium_ready()) return fail("Base64 decoder unavailable");
  // An upper bound, trimmed after decoding: 8 characters reserve 9 bytes and yield at most 6.
  out.resize(b64.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  // Given an end pointer, the decoder can stop at a foreign character and still return 0, so the
  // end is checked too.
  if (rc == 0 && end == b64.data() + b64.size()) {
    out.resize(len);
    return out;
  }
  // For "ab!d" decoding stops at offset 2, and the message names symbol 33 there.
  const std::size_t at = end ? static_cast<std::size_t>(end - b64.data()) : 0;
  if (at < b64.size() && !in_alphabet(static_cast<unsigned char>(b64[at])) && b64[at] != '=')
    return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(b64[at])) + ", offset " +
                std::to_string(at) + ".");
  if (b64.size() % 4 != 0) return fail("Invalid input length.");
  return fail("Invalid padding or trailing bits.");
}

std::string encode_standard_base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  (void)sodium_ready();  // the codec itself cannot fail; the length below includes the terminating zero
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Three bytes need a buffer of five, and four characters remain.
  out.pop_back();
  return out;
}

}  // namespace qz
