#pragma once
// Sealing of the bearer token kept in config.json, our stand-in for the per-user data protection of
// Windows: only the same user on the same machine can unseal what was sealed.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qz {

class TokenSealer {
 public:
  virtual ~TokenSealer() = default;
  // The text stored in the file for a non-empty clear token: a marker prefix and Base64.
  // Throws std::runtime_error with a readable text when sealing is impossible; never returns the clear token.
  virtual std::string seal(std::string_view clear) const = 0;
  // The clear token of a stored sealed text; "" when it was sealed elsewhere, is damaged or carries
  // another platform's marker.
  virtual std::string unseal(std::string_view stored) const = 0;
};

// Every sealed value, of any platform, starts with this; the platform's own marker follows it.
inline constexpr std::string_view kSealedMarkerFamily = "qz-sealed:";
// The marker of values sealed by this build's sealer.
inline constexpr std::string_view kSodiumSealedMarker = "qz-sealed:sodium:";

// True when a stored token is a sealed value (of this or another platform) rather than a clear token.
inline bool is_sealed_token(std::string_view stored) { return stored.substr(0, kSealedMarkerFamily.size()) == kSealedMarkerFamily; }

// Authenticated encryption under a key derived from a random per-user key file (0600, in a 0700
// folder, created on first use) and the machine's identity file.
class SodiumTokenSealer : public TokenSealer {
 public:
  SodiumTokenSealer(std::filesystem::path key_file, std::filesystem::path machine_id_file);
  std::string seal(std::string_view clear) const override;
  std::string unseal(std::string_view stored) const override;

 private:
  std::filesystem::path key_file_;
  std::filesystem::path machine_id_file_;
};

// The sealer of the account running the program: key file in the account's home (from the password
// database), machine identity from /etc/machine-id.
std::shared_ptr<const TokenSealer> system_token_sealer();

}  // namespace qz
