#include "platform/bridge.h"

#include <sodium.h>

#include <stdexcept>
#include <utility>

#include "core/base64.h"

namespace qz {

std::string app_url(std::string_view page) {
  std::string url = std::string(kAppOrigin) + "/";
  url.append(page.starts_with('/') ? page.substr(1) : page);
  return url;
}

bool is_app_origin_uri(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/';
}

std::string new_invoke_key() {
  if (!sodium_ready()) throw std::runtime_error("libsodium could not be initialised");
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return std::string(hex, sizeof raw * 2);
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  // The length is not secret (always 64); only the contents are compared in constant time.
  if (expected.empty() || expected.size() != given.size()) return false;
  return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::string bridge_start_script(std::string_view key, bool compositing) {
  // Everything the script relies on is captured before any page script runs, and the key is only ever
  // joined into the message text by string concatenation, so no page-replaceable function sees it.
  std::string script(bridge_start_template());
  auto replace = [&](std::string_view token, std::string_view value) {
    const auto at = script.find(token);
    if (at != std::string::npos) script.replace(at, token.size(), value);
  };
  replace("@ORIGIN@", kAppOrigin);
  replace("@HANDLER@", kInvokeHandlerName);
  replace("@KEY@", key);
  replace("@COMPOSITING@", compositing ? "on" : "off");
  return script;
}

namespace {

// The UTF-16 unit of the four hex digits at `at`, if there are four.
std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  for (char c : text.substr(at, 4)) {
    unit <<= 4U;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JSON.stringify writes half of a surrogate pair (a cut emoji, say) as an escape such as "\ud83d",
// which the JSON reader refuses. The text with every such unpaired escape inside a string turned into
// "\ufffd", or nothing when there is none. Escapes are taken two characters at a time, so an escaped
// backslash followed by "ud83d" stays text; everything else is left for the reader to judge.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
  std::string out;
  bool changed = false;
  bool in_string = false;
  std::size_t copied = 0;  // text[copied, i) still to be copied to `out`
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
      ++i;
      continue;
    }
    if (!in_string || c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const std::optional<unsigned> unit = hex_unit(text, i + 2);
    if (!unit || !(is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
      i += 2;
      continue;
    }
    if (is_high_surrogate(*unit) && text.substr(i + 6, 2) == "\\u") {
      if (const std::optional<unsigned> next = hex_unit(text, i + 8); next && is_low_surrogate(*next)) {
        i += 12;  // a whole pair
        continue;
      }
    }
    if (!changed) out.reserve(text.size());
    out.append(text.substr(copied, i - copied));
    out.append("\\ufffd");
    i += 6;
    copied = i;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::optional<InvokeMessage> parse_invoke_message(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Read lossily rather than refused: the key check below must still decide, so that a page bug is
  // not answered as a forged call.
  if (doc.is_discarded()) {
    if (const std::optional<std::string> lossy = with_lone_surrogates_replaced(text))
      doc = nlohmann::json::parse(*lossy, nullptr, /*allow_exceptions=*/false);
  }
  if (!doc.is_object()) return std::nullopt;
  const auto key = doc.find("key");
  const auto cmd = doc.find("cmd");
  if (key == doc.end() || !key->is_string() || cmd == doc.end() || !cmd->is_string()) return std::nullopt;
  InvokeMessage m{key->get<std::string>(), cmd->get<std::string>(), nlohmann::json::object()};
  // Moved, not copied: a file chunk's arguments run to megabytes.
  if (const auto args = doc.find("args"); args != doc.end() && !args->is_null()) m.args = std::move(*args);
  return m;
}

std::string answer_envelope(const CommandResult& result) {
  // The value may hold text from anywhere (files, the cloud); bytes that are not UTF-8 are replaced
  // instead of failing the whole answer.
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  if (result) return R"({"ok":true,"value":)" + result->dump(-1, ' ', false, replace) + "}";
  return R"({"ok":false,"error":)" + nlohmann::json(result.error()).dump(-1, ' ', false, replace) + "}";
}

}  // namespace qz
