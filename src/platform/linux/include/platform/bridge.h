#pragma once
// The page bridge of the desktop window: the app-private origin, the per-run invoke key, the start
// script that the web view runs before any page script, and the message and answer formats between
// that script and the native side.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_env.h"

namespace qz {

// WebKitGTK refuses to serve "http" from the application itself, so the pages live under a scheme of
// our own. Scheme and host never change: the page's storage (IndexedDB, localStorage) belongs to them.
inline constexpr char kAppScheme[] = "qz-app";
inline constexpr char kAppOrigin[] = "qz-app://localhost";
// Name of the script message handler the start script posts to.
inline constexpr char kInvokeHandlerName[] = "qzInvoke";

// The address of an application page ("index.html" -> "qz-app://localhost/index.html").
std::string app_url(std::string_view page);

// True when `uri` lies under the app-private origin (exact scheme and host, no port, no user info).
bool is_app_origin_uri(std::string_view uri);

// A fresh key for this run: 32 random bytes as 64 lower-case hex digits.
std::string new_invoke_key();

// Constant-time comparison of the expected key with what a message carried.
bool invoke_key_matches(std::string_view expected, std::string_view given);

// The start script, carrying `key` in its closure only. `compositing` is false where the program switched
// WebKit's accelerated compositing off; the page reads it as the read-only `__QZ_COMPOSITING__`.
std::string bridge_start_script(std::string_view key, bool compositing);
// The start script as written in src/platform/linux/bridge-start.js (embedded when the build is
// configured), with its placeholders "@ORIGIN@", "@HANDLER@", "@KEY@" and "@COMPOSITING@" still in it.
std::string_view bridge_start_template();

struct InvokeMessage {
  std::string key;
  std::string cmd;
  nlohmann::json args;  // an object; {} when the page sent none
};

// Reads one message of the start script; nothing when it is not one.
std::optional<InvokeMessage> parse_invoke_message(std::string_view text);

// The answer the start script turns into a resolution ({ok:true,value}) or a rejection with the text
// ({ok:false,error}).
std::string answer_envelope(const CommandResult& result);

// The refusal of a message that lacks the key or comes from a page outside the app origin.
inline constexpr char kInvokeRefusedText[] = "invoke refused: not an application page of this run";

}  // namespace qz
