/*
 * Turns a request path into an asset's bytes and content type. resolve_asset_request tries the
 * keys from asset_candidates in order against the caller's lookup and stops at the first hit. The
 * key that hit, not the path requested, decides the content type.
 */
#include "platform/asset_request.h"

#include <unicode/unistr.h>

#include <array>
#include <utility>

namespace qz {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode_lossy(std::string_view raw) {
  // Gathered as bytes first, since one character may span several escapes, as "%C3%A9" does.
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // An escape cut short by the end stays as written; "%41" gives 4 * 16 + 1 = 65, "A".
    if (raw[i] == '%' && i + 2 < raw.size()) {
      int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(raw[i]);
  }
  // ICU substitutes U+FFFD for every ill-formed sequence when reading UTF-8.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

std::string content_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},  // module workers refuse anything but a script type
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  }};
  // Only the last path segment counts, so a dot in a folder name is not taken for an extension.
  const auto slash = file_name.rfind('/');
  const auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    const auto ext = base.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::vector<std::string> asset_candidates(std::string_view request_path) {
  std::string_view p = request_path;
  // Dropped before decoding: "/docs/" yields /docs, /docs.html, /docs/index.html and /index.html,
  // while "/" ends up empty and becomes index.html.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode_lossy(p);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::optional<ServedAsset> resolve_asset_request(std::string_view request_path, const AssetLookup& lookup) {
  for (auto& key : asset_candidates(request_path)) {
    if (auto bytes = lookup(key)) {
      ServedAsset served{std::move(key), std::move(*bytes), {}};
      // Read from served.key because key has been moved from.
      served.content_type = content_type_for(served.key);
      return served;
    }
  }
  // Reached only when the lookup lacks even the last candidate, /index.html.
  return std::nullopt;
}

}  // namespace qz
