/*
 * Carries one cloud request from the saved sign-in to the data of the answer and turns failures
 * into texts. common_call runs the steps in order: signed_in, json_request, exchange,
 * check_status, parse_json, check_envelope, take_data. The first failure ends the call, and each
 * later step relies on what the earlier ones have checked.
 */
#include "cloud/call.h"

#include <stdexcept>

#include "core/text_util.h"

namespace qz::cloud {

// Throws from inside the parser's callback; parse_json catches it and returns an ordinary failure.
// The outermost container arrives with depth 0, so kMaxJsonDepth nested containers pass and one
// more is refused.
void refuse_deep_nesting(int depth, bool opens_container) {
  if (opens_container && depth >= kMaxJsonDepth)
    throw std::runtime_error("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

std::string client_failure_text(std::string_view cause) { return "创建 HTTP 客户端失败: " + std::string(cause); }

std::string network_error_text(const http::Response& failed) {
  if (failed.cannot_connect) return "无法连接澄穗云服务，请检查网络连接后重试。";
  return "网络异常: " + failed.description;
}

std::string read_failure_text(const http::Response& failed) { return "读取响应失败: " + failed.description; }

std::string status_label(int status) {
  const auto reason = http::reason_phrase(status);
  std::string label = std::to_string(status);
  if (!reason.empty()) label += " " + std::string(reason);
  return label;
}

std::string status_failure_text(int status, std::string_view body) {
  return "后端返回错误: " + status_label(status) + " - " + std::string(body);
}

std::string parse_failure_text(std::string_view cause) { return "解析响应失败: " + std::string(cause); }

std::string serialize_failure_text(std::string_view cause) { return "序列化失败: " + std::string(cause); }

// Needs both a base address and a token; a missing or half-filled backend record fails with the
// caller's own text.
Result<Session> signed_in(const CommandEnv& env, std::string_view not_signed_in_text) {
  Session session{effective_settings(env), {}, {}};
  const auto& backend = session.settings.backend;
  if (!backend || backend->base_url.empty() || backend->token.empty()) return fail(std::string(not_signed_in_text));
  session.base_url = backend->base_url;
  session.token = backend->token;
  return session;
}

// The path brings its own leading slash: a base ending in "/" with the path "/x" gives one slash
// before "api" and ends in "/api/x".
std::string api_url(std::string_view base_url, std::string_view path) {
  std::string url(without_trailing_slashes(base_url));
  url += "/api";
  url += path;
  return url;
}

// An empty token leaves the Authorization header out. No body differs from an empty one: only a
// body that is present gets the JSON content type.
http::Request json_request(std::string method, std::string_view token, std::optional<std::string> json_body) {
  http::Request request;
  request.method = std::move(method);
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(json_body);
  }
  return request;
}

// Success means that a whole answer arrived, whatever its status; a 500 passes here and is refused
// by check_status.
Result<http::Response> exchange(const std::string& url, std::optional<std::chrono::milliseconds> limit,
                                const http::Request& request) {
  auto client = http::build_client(url, limit);
  if (!client) return fail(client_failure_text(client.error()));
  http::Response response = client->send(request);
  switch (response.failure) {
    case http::Response::Failure::before_head: return fail(network_error_text(response));
    case http::Response::Failure::after_head: return fail(read_failure_text(response));
    case http::Response::Failure::none: break;
  }
  return response;
}

Result<void> check_status(const http::Response& response) {
  const int status = response.head.status;
  if (status >= 200 && status <= 299) return {};
  return fail(status_failure_text(status, response.text()));
}

Result<nlohmann::json> parse_json(std::string_view text) { return parse_json(text, parse_failure_text("")); }

Result<nlohmann::json> parse_json(std::string_view text, std::string_view failure_prefix) {
  try {
    nlohmann::json::parser_callback_t depth_guard = [](int depth, nlohmann::json::parse_event_t event,
                                                       nlohmann::json&) {
      refuse_deep_nesting(depth, event == nlohmann::json::parse_event_t::object_start ||
                                     event == nlohmann::json::parse_event_t::array_start);
      // True keeps the parsed value; false would drop it silently from the result.
      return true;
    };
    return nlohmann::json::parse(text.begin(), text.end(), depth_guard);
  } catch (const std::exception& e) {
    return fail(std::string(failure_prefix) + e.what());
  }
}

// Accepts only the boolean true under "ok", so {"ok":1} is refused. The server's own "error" text
// goes before the default one.
Result<void> check_envelope(const nlohmann::json& envelope, std::string_view default_text) {
  if (envelope.is_object()) {
    const auto ok = envelope.find("ok");
    if (ok != envelope.end() && ok->is_boolean() && ok->get<bool>()) return {};
    const auto error = envelope.find("error");
    if (error != envelope.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail(std::string(default_text));
}

// Moves the value out, so the envelope's "data" must not be read afterwards. A "data" of null
// counts as present.
Result<nlohmann::json> take_data(nlohmann::json& envelope) {
  if (!envelope.is_object()) return fail(std::string(kMissingData));
  const auto data = envelope.find("data");
  if (data == envelope.end()) return fail(std::string(kMissingData));
  return std::move(*data);
}

Result<nlohmann::json> common_call(const CommandEnv& env, const CommonCall& call) {
  auto session = signed_in(env, call.not_signed_in_text);
  if (!session) return fail(session.error());
  auto request = json_request(call.method, session->token, call.json_body);
  request.stall_limit = call.stall_limit;
  auto response = exchange(api_url(session->base_url, call.path), call.limit, request);
  if (!response) return fail(response.error());
  // The status is checked before the body is parsed, so an HTML error page is reported with its
  // status and not as broken JSON.
  if (auto status = check_status(*response); !status) return fail(status.error());
  auto envelope = parse_json(response->text());
  if (!envelope) return envelope;
  if (auto accepted = check_envelope(*envelope, call.default_failure_text); !accepted) return fail(accepted.error());
  return take_data(*envelope);
}

// dump throws when a string holds invalid UTF-8, which becomes a failure text here.
CommandResult data_as_text(const nlohmann::json& data) {
  try {
    return data.dump();
  } catch (const std::exception& e) {
    return fail(serialize_failure_text(e.what()));
  }
}

}  // namespace qz::cloud
