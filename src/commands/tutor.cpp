// The AI tutor's chat and translation: the plain chat (a whole reply at once), the streamed chat
// (relayed to the page as "qz-ai-chat-stream" events while it is read) and the English translation.
// Each departs from the common order of a cloud call in its own way; the steps below say where.
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/ai_types.h"
#include "cloud/call.h"
#include "cloud/chat_stream.h"
#include "commands/commands.h"
#include "core/events.h"
#include "core/text_util.h"

namespace qz::cmd {

namespace {

using namespace std::chrono_literals;

constexpr char kChatNotSignedIn[] = "请先登录学员账号后再使用 AI 互动。";
constexpr char kTranslateNotSignedIn[] = "请先登录学员账号后再使用英语翻译。";
constexpr std::chrono::milliseconds kChatLimit = 120s;
constexpr std::chrono::milliseconds kTranslateLimit = 30s;
// An event block never comes near this; a stream that never ends its block must not exhaust memory.
constexpr std::size_t kMaxPendingBlock = std::size_t{16} * 1024 * 1024;

std::string compact(const nlohmann::ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The chat body, keys in the order the cloud has always received them; the request's other fields
// stay on this side.
std::string chat_body(const AiChatRequest& req) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const auto& m : req.messages) messages.push_back({{"role", m.role}, {"content", m.content}});
  nlohmann::ordered_json body;
  body["course_id"] = req.course_id;
  body["persona"] = req.persona;
  body["messages"] = std::move(messages);
  return compact(body);
}

// The cloud's settings and token for a chat; an empty course id counts as not signed in.
Result<cloud::Session> chat_session(const CommandEnv& env, const AiChatRequest& req) {
  auto session = cloud::signed_in(env, kChatNotSignedIn);
  if (session && req.course_id.empty()) return fail(kChatNotSignedIn);
  return session;
}

// A text member of a JSON object, when the value is an object and the member a string.
std::optional<std::string> text_member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  const auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The failure of a sent request that has no answer to show, or whose body broke off: the connection
// sentence when the time limit ran out, otherwise the client's description.
std::string broken_stream_text(const http::Response& r) {
  http::Response as_network = r;
  as_network.cannot_connect = r.cannot_connect || r.timed_out;
  return cloud::network_error_text(as_network);
}

// Sends a streamed event to the page: only events of this call, and a failing sink never ends the call.
void emit_stream_event(const CommandEnv& env, const std::string& client_request_id, const AiChatStreamEvent& event) {
  if (!env.emit || event.client_request_id != client_request_id) return;
  try {
    env.emit(kAiChatStreamEvent, to_json(event));
  } catch (...) {
    // The page may be gone; the answer still comes.
  }
}

// The request and the reading loop of the streamed chat.
Result<AiChatResponse> stream_ai_chat(const CommandEnv& env, const AiChatRequest& req,
                                      const std::string& client_request_id) {
  auto session = chat_session(env, req);
  if (!session) return fail(session.error());
  auto client = http::build_client(cloud::api_url(session->base_url, "/student/ai/chat/stream"), kChatLimit);
  if (!client) return fail(cloud::client_failure_text(client.error()));

  cloud::ChatStreamReader reader(
      client_request_id, [&](const AiChatStreamEvent& event) { emit_stream_event(env, client_request_id, event); });
  std::optional<std::string> broken;  // why this side stopped reading, besides an "error" block
  http::Request request = cloud::json_request("POST", session->token, chat_body(req));
  request.headers.emplace_back("Accept", "text/event-stream");
  // Blocks are acted on as their bytes arrive, so the page sees the first words before the last. Nothing
  // may be thrown back through the HTTP client's C callbacks.
  request.on_body = [&](const http::ResponseHead&, std::string_view bytes) {
    try {
      if (!reader.push(bytes)) return false;
      if (reader.pending() > kMaxPendingBlock) broken = "网络异常: event block larger than 16 MiB";
    } catch (const std::exception& e) {
      broken = std::string("网络异常: ") + e.what();
    }
    return !broken;
  };
  const http::Response response = client->send(request);
  if (response.failure == http::Response::Failure::before_head) return fail(cloud::network_error_text(response));

  const int status = response.head.status;
  if (status < 200 || status > 299) {
    // A refusal reads the cloud's `error`, then its `message`; an unreadable body counts as empty.
    const std::string body = response.ok() ? response.text() : std::string();
    const auto parsed = cloud::parse_json(body);
    if (parsed && parsed->is_object()) {
      if (const auto error = parsed->find("error"); error != parsed->end()) {
        if (error->is_string()) return fail(error->get<std::string>());
      } else if (auto message = text_member(*parsed, "message")) {
        return fail(std::move(*message));
      }
    }
    return fail(cloud::status_failure_text(status, body));
  }
  if (broken) return fail(*broken);
  if (response.stopped_by_reader) return reader.finish();  // an "error" block ended the answer
  if (!response.ok()) return fail(broken_stream_text(response));
  return reader.finish();
}

}  // namespace

CommandResult ai_chat(const CommandEnv& env, const AiChatRequest& req) {
  auto session = chat_session(env, req);
  if (!session) return fail(session.error());
  const auto request = cloud::json_request("POST", session->token, chat_body(req));
  auto response = cloud::exchange(cloud::api_url(session->base_url, "/student/ai/chat"), kChatLimit, request);
  if (!response) return fail(response.error());

  const std::string body = response->text();
  const int status = response->head.status;
  if (status < 200 || status > 299) {
    // The cloud's own `error` text, even empty; its `message` is not consulted.
    const auto parsed = cloud::parse_json(body);
    if (parsed) {
      if (auto error = text_member(*parsed, "error")) return fail(std::move(*error));
    }
    return fail(cloud::status_failure_text(status, body));
  }
  auto envelope = cloud::parse_json(body);
  if (!envelope) return fail(envelope.error());
  if (auto accepted = cloud::check_envelope(*envelope, "AI 对话失败"); !accepted) return fail(accepted.error());
  auto data = cloud::take_data(*envelope);
  if (!data) return fail(data.error());
  auto reply = text_member(*data, "reply");
  if (!reply) return fail("响应缺少 reply");
  return std::move(*reply);
}

CommandResult ai_chat_stream(const CommandEnv& env, const AiChatRequest& req, const std::string& client_request_id) {
  auto answer = stream_ai_chat(env, req, client_request_id);
  if (!answer) return fail(answer.error());
  return to_json(*answer);
}

CommandResult translate_student(const CommandEnv& env, const std::string& course_id, const std::string& text) {
  constexpr char kFailed[] = "英语翻译失败";
  constexpr char kUnreadable[] = "翻译响应解析失败: ";
  if (is_blank(course_id) || is_blank(text)) return fail("翻译内容不能为空");
  auto session = cloud::signed_in(env, kTranslateNotSignedIn);
  if (!session) return fail(session.error());

  // Both texts travel as given, untrimmed.
  nlohmann::ordered_json body;
  body["course_id"] = course_id;
  body["text"] = text;
  auto client = http::build_client(cloud::api_url(session->base_url, "/student/ai/translate"), kTranslateLimit);
  if (!client) return fail(cloud::client_failure_text(client.error()));
  const http::Response response = client->send(cloud::json_request("POST", session->token, compact(body)));
  if (response.failure == http::Response::Failure::before_head) return fail(cloud::network_error_text(response));

  // The body is read and parsed in one step, before the status is looked at.
  if (!response.ok()) return fail(kUnreadable + response.description);
  auto parsed = cloud::parse_json(response.text());
  if (!parsed) {
    // parse_json words its failure for the common order; only the reader's own description is kept.
    const std::string common_prefix = cloud::parse_failure_text("");
    std::string cause = parsed.error();
    if (cause.starts_with(common_prefix)) cause.erase(0, common_prefix.size());
    return fail(kUnreadable + cause);
  }
  const nlohmann::json& envelope = *parsed;
  const int status = response.head.status;
  const bool accepted = status >= 200 && status <= 299 && cloud::check_envelope(envelope, kFailed).ok();
  if (accepted) {
    const auto data = envelope.find("data");
    auto translation = data == envelope.end() ? std::nullopt : text_member(*data, "translation");
    if (!translation || is_blank(*translation)) return fail("翻译响应缺少 translation");
    return std::move(*translation);
  }
  // The cloud's `error`, else its `message`; a key that is there but not a text gives the default.
  if (envelope.is_object()) {
    for (const char* key : {"error", "message"}) {
      const auto it = envelope.find(key);
      if (it == envelope.end()) continue;
      return fail(it->is_string() ? it->get<std::string>() : std::string(kFailed));
    }
  }
  return fail(kFailed);
}

}  // namespace qz::cmd
