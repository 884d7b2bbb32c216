#pragma once
// The token sealer of this platform, our stand-in for the per-user data protection of Windows.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/sealer.h"

namespace qz {

// The marker of values sealed by this build's sealer.
inline constexpr std::string_view kSodiumSealedMarker = "qz-sealed:sodium:";

// Authenticated encryption under a key derived from a random per-user key file (0600, in a 0700
// folder, created on first use) and the machine's identity file.
class SodiumTokenSealer : public TokenSealer {
 public:
  SodiumTokenSealer(std::filesystem::path key_file, std::filesystem::path machine_id_file);
  Result<std::string> seal(std::string_view clear) const override;
  std::string unseal(std::string_view stored) const override;

 private:
  std::filesystem::path key_file_;
  std::filesystem::path machine_id_file_;
};

// The sealer of the account running the program: key file in the account's home (from the password
// database), machine identity from /etc/machine-id.
std::shared_ptr<const TokenSealer> system_token_sealer();

}  // namespace qz
