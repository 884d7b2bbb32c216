#pragma once
// Sealing of the bearer token kept in config.json: only the same user on the same machine can unseal
// what was sealed. Each platform brings its own sealer; the settings code only sees this interface.
#include <string>
#include <string_view>

#include "core/result.h"

namespace qz {

class TokenSealer {
 public:
  virtual ~TokenSealer() = default;
  // The text stored in the file for a non-empty clear token: a marker prefix and Base64; or a readable
  // text saying why sealing is impossible. Never the clear token.
  virtual Result<std::string> seal(std::string_view clear) const = 0;
  // The clear token of a stored sealed text; "" when it was sealed elsewhere, is damaged or carries
  // another platform's marker.
  virtual std::string unseal(std::string_view stored) const = 0;
};

// Every sealed value, of any platform, starts with this; the platform's own marker follows it.
inline constexpr std::string_view kSealedMarkerFamily = "qz-sealed:";

// True when a stored token is a sealed value (of this or another platform) rather than a clear token.
inline bool is_sealed_token(std::string_view stored) {
  return stored.substr(0, kSealedMarkerFamily.size()) == kSealedMarkerFamily;
}

}  // namespace qz
