// Sign-in and sign-out of the desktop form. The bearer token and the pupil live only in config.json;
// there is no token refresh, so a token the cloud stops accepting shows as refusals until the pupil
// signs in again.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/call.h"
#include "commands/commands.h"
#include "core/settings.h"
#include "core/text_util.h"

namespace qz::cmd {

namespace {

constexpr char kMissingCredentials[] = "请输入学员账号和密码";
constexpr char kLoginFailed[] = "登录失败";

// What the page is told when the cloud refuses the credentials: the status only, never the cloud's
// own wording.
std::string refusal_text(int status) {
  if (status <= 499) return "后端返回错误: " + cloud::status_label(status);
  return "澄穗云服务暂时不可用（" + cloud::status_label(status) + "），请稍后重试。";
}

nlohmann::ordered_json student_json(const StudentInfo& s) {
  return {{"student_id", s.student_id}, {"login_name", s.login_name}, {"nickname", s.nickname}, {"grade", s.grade}};
}

}  // namespace

CommandResult login_student(const CommandEnv& env, const std::string& login_name, const std::string& pin) {
  return login_student_within(env, login_name, pin, cloud::kStallLimit);
}

CommandResult login_student_within(const CommandEnv& env, const std::string& login_name, const std::string& pin,
                                   std::chrono::seconds stall_limit) {
  if (is_blank(login_name) || is_blank(pin)) return fail(kMissingCredentials);
  Settings settings = effective_settings(env);
  if (!settings.backend) settings.backend = BackendSettings{env.cloud_base_url, {}};

  // The credentials travel as given, untrimmed; keys in the order the cloud has always received them.
  nlohmann::ordered_json body;
  body["password"] = pin;
  body["phone"] = login_name;
  body["role"] = "student";
  auto request = cloud::json_request("POST", {}, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // No limit on the whole call, but a cloud that stops answering must not hold a pool thread for ever: the call
  // ends with the network texts once it makes no progress for the stall limit.
  request.stall_limit = stall_limit;

  auto response = cloud::exchange(cloud::api_url(settings.backend->base_url, "/auth/login"), std::nullopt, request);
  if (!response) return fail(response.error());
  const int status = response->head.status;
  if (status < 200 || status > 299) return fail(refusal_text(status));
  auto envelope = cloud::parse_json(response->text());
  if (!envelope) return fail(envelope.error());
  if (auto accepted = cloud::check_envelope(*envelope, kLoginFailed); !accepted) return fail(accepted.error());
  auto data = cloud::take_data(*envelope);
  if (!data) return fail(data.error());

  const nlohmann::json* token = nullptr;
  const nlohmann::json* user = nullptr;
  if (data->is_object()) {
    if (auto it = data->find("token"); it != data->end() && it->is_string()) token = &*it;
    if (auto it = data->find("user"); it != data->end()) user = &*it;
  }
  if (token == nullptr) return fail("响应缺少 token");
  if (user == nullptr) return fail("响应缺少 user");

  auto text_of = [user](const char* key) -> std::string {
    if (!user->is_object()) return {};
    auto it = user->find(key);
    return it != user->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  StudentInfo student;
  student.student_id = text_of("id");
  student.login_name = login_name;
  student.nickname = text_of("nickname");
  if (student.nickname.empty()) student.nickname = login_name;
  student.grade = "未设置";

  settings.backend->token = token->get<std::string>();
  settings.student = student;
  if (auto stored = store_settings(env, settings); !stored) return fail(stored.error());
  return student_json(student);
}

CommandResult logout_student(const CommandEnv& env) {
  // The cloud is not told: the desktop simply forgets the token and the pupil.
  return answer_of(forget_session(env));
}

}  // namespace qz::cmd
