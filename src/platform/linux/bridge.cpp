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

std::string bridge_start_script(std::string_view key) {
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
  return script;
}

std::optional<InvokeMessage> parse_invoke_message(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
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
