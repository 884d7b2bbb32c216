// The lesson's cloud draft: created once per local lesson session under its idempotency key, then replaced
// whole by every synchronisation with the revision last answered. Unlike the common order, the answer is
// parsed before the status is judged, so a refusal such as a version conflict reaches the page in the
// cloud's own words.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/call.h"
#include "commands/commands.h"

namespace qz::cmd {

namespace {

constexpr char kNotSignedIn[] = "未配置后端或未登录";
constexpr char kCreateFailed[] = "创建课堂草稿失败";
constexpr char kReplaceFailed[] = "同步课堂草稿失败";

// The cloud's own limit is none; a cloud that takes a draft and never answers would otherwise hold a task
// thread for good, and the page gives up on a sync a little after this anyway.
constexpr std::chrono::seconds kDraftLimit{30};

// A record id from the cloud goes into a path: anything but an unreserved character is escaped, so an id can
// never step into another path.
std::string path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (const unsigned char c : id) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Sending, reading, JSON, then status and `ok` together, then `data`: the draft calls' own order.
Result<nlohmann::json> draft_call(const cloud::Session& session, const std::string& method, const std::string& path,
                                  std::string body, std::string_view default_failure) {
  const auto request = cloud::json_request(method, session.token, std::move(body));
  auto response = cloud::exchange(cloud::api_url(session.base_url, path), kDraftLimit, request);
  if (!response) return fail(response.error());
  auto envelope = cloud::parse_json(response->text());
  if (!envelope) return fail(envelope.error());
  const int status = response->head.status;
  if (status < 200 || status > 299) {
    if (envelope->is_object()) {
      const auto error = envelope->find("error");
      if (error != envelope->end() && error->is_string()) return fail(error->get<std::string>());
    }
    return fail(std::string(default_failure));
  }
  if (auto accepted = cloud::check_envelope(*envelope, default_failure); !accepted) return fail(accepted.error());
  return cloud::take_data(*envelope);
}

const nlohmann::json* field(const nlohmann::json& data, const char* key) {
  if (!data.is_object()) return nullptr;
  const auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

// Integers only: a revision of 2.5 or a text is no revision. An unsigned value beyond int64 is none either.
std::optional<std::int64_t> integer_field(const nlohmann::json& data, const char* key) {
  const auto* value = field(data, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> string_field(const nlohmann::json& data, const char* key) {
  const auto* value = field(data, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

CommandResult sync_classroom_draft(const CommandEnv& env, const std::string& course_id,
                                   const std::string& idempotency_key, const std::string& started_at,
                                   const std::string& update_payload, const std::optional<std::string>& record_id,
                                   const std::optional<std::int64_t>& revision) {
  auto session = cloud::signed_in(env, kNotSignedIn);
  if (!session) return fail(session.error());

  std::string current_id = record_id.value_or(std::string());
  std::int64_t current_revision = revision.value_or(0);

  if (current_id.empty() || current_revision <= 0) {
    nlohmann::ordered_json creation;
    creation["course_id"] = course_id;
    creation["idempotency_key"] = idempotency_key;
    creation["started_at"] = started_at;
    auto created = draft_call(*session, "POST", "/student/records/drafts",
                              creation.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kCreateFailed);
    if (!created) return fail(created.error());
    auto id = string_field(*created, "record_id");
    if (!id) return fail("响应缺少 record_id");
    auto rev = integer_field(*created, "revision");
    if (!rev) return fail("响应缺少 revision");
    current_id = std::move(*id);
    current_revision = *rev;
  }

  // The page's payload is taken as it is, with the revision set here from what the cloud last answered.
  nlohmann::ordered_json payload;
  try {
    payload = nlohmann::ordered_json::parse(update_payload);
  } catch (const std::exception& e) {
    return fail("课堂草稿数据格式错误: " + std::string(e.what()));
  }
  if (payload.is_null()) payload = nlohmann::ordered_json::object();
  if (!payload.is_object()) return fail("课堂草稿数据格式错误: 草稿数据不是 JSON 对象");
  payload["revision"] = current_revision;

  auto replaced = draft_call(*session, "PUT", "/student/records/" + path_segment(current_id) + "/draft",
                             payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kReplaceFailed);
  if (!replaced) return fail(replaced.error());

  nlohmann::ordered_json answer;
  answer["record_id"] = string_field(*replaced, "record_id").value_or(current_id);
  answer["revision"] = integer_field(*replaced, "revision").value_or(current_revision);
  return answer;
}

}  // namespace qz::cmd
