/*
 * Stateless helpers that word errno values, test text for blankness through ICU and trim address
 * ends.
 */
#include "core/text_util.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <system_error>

namespace qz {

std::string errno_text(int err) { return std::generic_category().message(err); }

bool is_blank(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT sets a negative c for ill-formed bytes.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  }
  return true;
}

// The result points into the caller's characters and must not outlive them.
std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace qz
