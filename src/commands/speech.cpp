// The cloud's speech services: synthesis of the AI's sentences (audio bytes handed to the page as
// Base64) and recognition of the pupil's recording. Every failure after the sign-in test is wrapped in
// the service's own sentence, so the page can tell a speech fault from any other.
#include <chrono>
#include <string>
#include <utility>

#include "cloud/call.h"
#include "commands/commands.h"
#include "core/base64.h"
#include "core/text_util.h"

namespace qz::cmd {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kSpeechLimit = 180s;

std::string compact(const nlohmann::ordered_json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Failure synthesis_failure(const std::string& inner) { return fail("语音合成服务暂时不可用：" + inner); }
Failure recognition_failure(const std::string& inner) { return fail("语音识别服务暂时不可用：" + inner); }

// A refusal: the cloud's `error` when the body is an object carrying it as text, else the status and
// the body.
std::string refusal_text(int status, const std::string& body) {
  if (const auto parsed = cloud::parse_json(body); parsed && parsed->is_object()) {
    const auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string()) return error->get<std::string>();
  }
  return cloud::status_failure_text(status, body);
}

}  // namespace

CommandResult speak_tts(const CommandEnv& env, const std::string& text, const std::string& voice,
                        const std::string& instruction, const std::string& persona, const std::string& course_id) {
  if (is_blank(text)) return fail("文本为空");
  auto session = cloud::signed_in(env, "请先登录学员账号后再播放 AI 语音。");
  if (!session) return fail(session.error());

  // Every value travels as given: untrimmed, empty texts included.
  nlohmann::ordered_json body;
  body["text"] = text;
  body["voice"] = voice;
  body["instruction"] = instruction;
  body["persona"] = persona;
  body["course_id"] = course_id;
  auto client = http::build_client(cloud::api_url(session->base_url, "/student/tts/speak"), kSpeechLimit);
  if (!client) return synthesis_failure(cloud::client_failure_text(client.error()));
  const http::Response response = client->send(cloud::json_request("POST", session->token, compact(body)));
  if (response.failure == http::Response::Failure::before_head)
    return synthesis_failure(cloud::network_error_text(response));

  const int status = response.head.status;
  if (status < 200 || status > 299) {
    // An unreadable refusal counts as an empty one.
    return synthesis_failure(refusal_text(status, response.ok() ? response.text() : std::string()));
  }
  // The answer is the audio itself, whatever type it names; no envelope is looked at.
  if (!response.ok()) return synthesis_failure("读取音频失败: " + response.description);
  if (response.body.empty()) return synthesis_failure("TTS 返回空音频");
  return encode_standard_base64(response.body);
}

CommandResult transcribe_audio(const CommandEnv& env, const std::string& b64, const std::string& mime,
                               const std::string& course_id) {
  auto session = cloud::signed_in(env, "请先登录学员账号后再使用语音互动。");
  if (!session) return fail(session.error());

  // Megabytes of Base64: the HTTP client never waits for a "100 Continue" before sending them.
  nlohmann::ordered_json body;
  body["audio_base64"] = b64;
  body["mime_type"] = mime;
  body["course_id"] = course_id;
  const auto request = cloud::json_request("POST", session->token, compact(body));
  auto response = cloud::exchange(cloud::api_url(session->base_url, "/student/asr/transcribe"), kSpeechLimit, request);
  if (!response) return recognition_failure(response.error());

  const std::string text = response->text();
  const int status = response->head.status;
  if (status < 200 || status > 299) return recognition_failure(refusal_text(status, text));
  auto envelope = cloud::parse_json(text);
  if (!envelope) return recognition_failure(envelope.error());
  if (auto accepted = cloud::check_envelope(*envelope, "语音识别失败"); !accepted)
    return recognition_failure(accepted.error());
  auto data = cloud::take_data(*envelope);
  if (!data) return recognition_failure(data.error());
  if (!data->is_object()) return recognition_failure("响应缺少 text");
  const auto recognised = data->find("text");
  if (recognised == data->end() || !recognised->is_string()) return recognition_failure("响应缺少 text");
  return recognised->get<std::string>();
}

}  // namespace qz::cmd
