#pragma once
// Course files: plain names inside a course folder, written whole, appended in Base64 slices, read back.
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Standard Base64 (RFC 4648 alphabet, last group completed with "="), nothing else accepted: no white
// space, no missing padding, no stray bits. Returns the decoder's error text, empty on success.
std::string decode_standard_base64(std::string_view b64, std::vector<unsigned char>& out);

}  // namespace qz
