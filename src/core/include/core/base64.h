#pragma once
// libsodium's start-up and standard Base64: strict decoding for the course files and the token sealer,
// encoding for audio handed to the page.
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

// Standard Base64 of the bytes, the last group completed with "=".
std::string encode_standard_base64(std::string_view bytes);

}  // namespace qz
