#pragma once
// libsodium's start-up and its strict Base64 decoding, shared by the course files and the token sealer.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qz {

// True once libsodium is initialised (done on the first call; safe from any thread).
bool sodium_ready();

// Standard Base64 (RFC 4648 alphabet, last group completed with "="), nothing else accepted: no white
// space, no missing padding, no stray bits. The bytes, or the decoder's wording of the fault.
Result<std::vector<unsigned char>> decode_standard_base64(std::string_view b64);

}  // namespace qz
