#pragma once
// How a request under the app-private origin is answered from the packaged front end. Pure: the asset
// lookup is passed in, and nothing here ever touches the file system.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;

struct ServedAsset {
  std::string key;           // the table key that answered, e.g. "/index.html"
  std::string bytes;         // decompressed file contents
  std::string content_type;  // also sent as the Content-Type header
};

// Percent-decodes `raw`; a malformed escape stays as written, and bytes that do not form valid UTF-8
// become U+FFFD.
std::string percent_decode_lossy(std::string_view raw);

// The content type for a file name, by its extension (lower case); unknown: application/octet-stream.
std::string content_type_for(std::string_view file_name);

// The table keys tried, in order, for a request path as the web view reports it (still percent-encoded).
std::vector<std::string> asset_candidates(std::string_view request_path);

// Answers a request path: the first candidate the table holds. Nothing only when the table lacks even
// "/index.html".
std::optional<ServedAsset> resolve_asset_request(std::string_view request_path, const AssetLookup& lookup);

}  // namespace qz
