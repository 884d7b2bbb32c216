// The board analysis: the page's snapshot goes to the cloud, which looks at it for the AI and answers a short
// description. Its order departs from the common one: the answer is parsed before its status is judged, a
// refusal reads the cloud's `message` (never its `error`), and a request that cannot be sent or completed
// has one sentence of its own instead of the shared network texts.
#include <chrono>
#include <stdexcept>
#include <string>

#include "cloud/call.h"
#include "cloud/whiteboard_types.h"
#include "commands/commands.h"

namespace qz::cmd {

namespace {

constexpr char kNotSignedIn[] = "请先登录后再进行白板分析";
constexpr char kRefused[] = "白板分析失败";
constexpr std::chrono::seconds kAnalysisLimit{30};

}  // namespace

CommandResult analyze_whiteboard(const CommandEnv& env, const WhiteboardAnalysisRequest& req) {
  auto session = cloud::signed_in(env, kNotSignedIn);
  if (!session) return fail(session.error());

  // All ten keys in record order, absent values as null: the cloud sees the same shape from every page.
  const std::string body = to_json(req).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto client = http::build_client(cloud::api_url(session->base_url, "/student/whiteboard/analyze"), kAnalysisLimit);
  if (!client) return fail(cloud::client_failure_text(client.error()));
  const http::Response response = client->send(cloud::json_request("POST", session->token, body));
  if (!response.ok()) return fail("白板分析请求失败: " + response.description);

  auto envelope = cloud::parse_json(response.text(), "白板分析响应解析失败: ");
  if (!envelope) return fail(envelope.error());
  const int status = response.head.status;
  const auto ok = envelope->find("ok");
  const bool accepted = status >= 200 && status <= 299 && ok != envelope->end() && ok->is_boolean() && ok->get<bool>();
  if (!accepted) {
    // The cloud's `message`, even empty; without one, a sentence of our own.
    const auto message = envelope->find("message");
    if (message != envelope->end() && message->is_string()) return fail(message->get<std::string>());
    return fail(kRefused);
  }
  const auto data = envelope->find("data");
  try {
    return to_json(read_whiteboard_analysis_response(data == envelope->end() ? nlohmann::json() : *data));
  } catch (const std::invalid_argument& e) {
    return fail(std::string("白板分析数据解析失败: ") + e.what());
  }
}

}  // namespace qz::cmd
