#pragma once
// The phases of a native cloud command and their failure texts, in one place. Most commands run them
// in the common order (not signed in, client, sending, reading the body, status, JSON, `ok`, `data`)
// through common_call; a command that departs from it (sign-in, drafts, uploads, the event stream)
// calls the single phases in its own order.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "cloud/http_client.h"
#include "core/command_env.h"
#include "core/result.h"
#include "core/settings.h"

namespace qz::cloud {

// Every phase gives its value, or the one failure text that ends the command.

// ---- failure texts shared by every cloud command --------------------------------------------------
inline constexpr std::string_view kMissingData = "响应缺少 data";
std::string client_failure_text(std::string_view cause);       // the client could not be built
std::string network_error_text(const http::Response& failed);  // failure before the response head
std::string read_failure_text(const http::Response& failed);   // failure while the body was read
std::string status_label(int status);                          // "404 Not Found"
std::string status_failure_text(int status, std::string_view body);
std::string parse_failure_text(std::string_view cause);
std::string serialize_failure_text(std::string_view cause);

// ---- phases ----------------------------------------------------------------------------------------
struct Session {
  Settings settings;  // the effective settings the command started with
  std::string base_url;
  std::string token;
};

// Effective settings, read afresh; a command needs a cloud address and a token, else it fails with its
// own not-signed-in text.
Result<Session> signed_in(const CommandEnv& env, std::string_view not_signed_in_text);

// The address of a path under "/api" of a base address (its trailing "/" removed).
std::string api_url(std::string_view base_url, std::string_view path);

// A request with only the headers the cloud is meant to see: the bearer token when there is one and
// the JSON content type when there is a JSON body.
http::Request json_request(std::string method, std::string_view token, std::optional<std::string> json_body);

// Builds the client, sends the request and reads the whole answer: the client, sending and reading
// phases. The answer is returned whatever its status.
Result<http::Response> exchange(const std::string& url, std::optional<std::chrono::milliseconds> limit,
                                const http::Request& request);

// The status phase: "后端返回错误: {} - {}" for a status outside 200 to 299, with the body as text.
Result<void> check_status(const http::Response& response);

// The JSON phase. Nesting deeper than any cloud answer needs is refused here rather than risking the
// stack later.
Result<nlohmann::json> parse_json(std::string_view text);
// The same with a command's own wording: the prefix followed by the JSON reader's description.
Result<nlohmann::json> parse_json(std::string_view text, std::string_view failure_prefix);

// Far deeper than any cloud answer or page payload; deep enough nesting would otherwise overflow the stack
// of a task thread when the value is written back as text.
inline constexpr int kMaxJsonDepth = 512;

// Throws from a parser callback once an object or an array opens at `kMaxJsonDepth` levels.
void refuse_deep_nesting(int depth, bool opens_container);

// The `ok` phase: only the JSON value true passes; otherwise the envelope's `error` when it is text
// (even empty), else the command's default text.
Result<void> check_envelope(const nlohmann::json& envelope, std::string_view default_text);

// The `data` phase: a present `data` (null included), else "响应缺少 data".
Result<nlohmann::json> take_data(nlohmann::json& envelope);

// How long a call with a body that may be large (a draft, a record, a video) may make no progress before it
// is given up. Such a call has no limit on its total time: tens of megabytes on a slow classroom uplink take
// minutes, and a limit on the whole would send them again and again without ever getting through.
inline constexpr std::chrono::seconds kStallLimit{30};

// ---- the common order ------------------------------------------------------------------------------
struct CommonCall {
  std::string method;
  std::string path;  // under "/api"
  std::optional<std::string> json_body;
  std::optional<std::chrono::milliseconds> limit;  // none: no time limit
  // none: no limit on stalls either, the call waits as long as the cloud keeps it open
  std::optional<std::chrono::seconds> stall_limit;
  std::string_view not_signed_in_text;
  std::string_view default_failure_text;
};

// All phases in the common order; the `data` of the answer, or the failure text.
Result<nlohmann::json> common_call(const CommandEnv& env, const CommonCall& call);

// `data` handed to the page as compact JSON text with sorted object keys.
CommandResult data_as_text(const nlohmann::json& data);

}  // namespace qz::cloud
