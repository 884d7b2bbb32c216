#pragma once
// The packaged front end: every file of the web build, brotli-compressed, keyed by "/path".
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz {

struct AssetEntry {
  const char* key;
  const unsigned char* data;
  std::size_t size;
};

// Sorted by key (bytewise). Defined by the generated source.
std::span<const AssetEntry> asset_entries();

// The decompressed bytes of the entry with exactly this key, or nothing.
std::optional<std::string> lookup_asset(std::string_view key);

}  // namespace qz
