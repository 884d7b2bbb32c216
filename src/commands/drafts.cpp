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

// Why a draft call was refused, as far as the synchronisation can repair it.
enum class Refusal { other, timed_out, conflict, not_found };

// The cloud's words for a stale revision or a submitted record, as the page recognises them too.
bool is_conflict(int status, std::string_view text) {
  if (status == 409) return true;
  for (const std::string_view word : {"课堂草稿版本", "版本已更新", "课堂记录已提交", "不能继续修改"})
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

// Sending, reading, JSON, then status and `ok` together, then `data`: the draft calls' own order. A draft
// body can be large and a pupil's uplink slow, so the call is bounded by its progress, not its total time.
Result<nlohmann::json> draft_call(const cloud::Session& session, const std::string& method, const std::string& path,
                                  std::string body, std::string_view default_failure, std::chrono::seconds stall_limit,
                                  Refusal& refusal) {
  refusal = Refusal::other;
  auto request = cloud::json_request(method, session.token, std::move(body));
  request.stall_limit = stall_limit;
  auto client = http::build_client(cloud::api_url(session.base_url, path), std::nullopt);
  if (!client) return fail(cloud::client_failure_text(client.error()));
  const http::Response sent = client->send(request);
  if (!sent.ok()) {
    if (sent.timed_out) refusal = Refusal::timed_out;
    return fail(sent.failure == http::Response::Failure::before_head ? cloud::network_error_text(sent)
                                                                     : cloud::read_failure_text(sent));
  }
  const http::Response* response = &sent;
  auto envelope = cloud::parse_json(response->text());
  if (!envelope) return fail(envelope.error());
  const int status = response->head.status;
  if (status < 200 || status > 299) {
    std::string text(default_failure);
    if (envelope->is_object()) {
      const auto error = envelope->find("error");
      if (error != envelope->end() && error->is_string()) text = error->get<std::string>();
    }
    if (is_conflict(status, text)) refusal = Refusal::conflict;
    // The cloud lost the draft (its store was cleared, or the draft expired): the same key makes it again.
    if (status == 404) refusal = Refusal::not_found;
    return fail(std::move(text));
  }
  if (auto accepted = cloud::check_envelope(*envelope, default_failure); !accepted) {
    if (is_conflict(status, accepted.error())) refusal = Refusal::conflict;
    return fail(accepted.error());
  }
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

CommandResult sync_classroom_draft_within(const CommandEnv& env, const std::string& course_id,
                                          const std::string& idempotency_key, const std::string& started_at,
                                          const std::string& update_payload,
                                          const std::optional<std::string>& record_id,
                                          const std::optional<std::int64_t>& revision,
                                          std::chrono::seconds stall_limit) {
  auto session = cloud::signed_in(env, kNotSignedIn);
  if (!session) return fail(session.error());

  std::string current_id = record_id.value_or(std::string());
  std::int64_t current_revision = revision.value_or(0);
  Refusal refusal = Refusal::other;

  // The creation call with the session's key: a new draft, or the one the key already made, at its current
  // revision and submission status.
  bool submitted = false;
  auto create = [&]() -> Result<void> {
    nlohmann::ordered_json creation;
    creation["course_id"] = course_id;
    creation["idempotency_key"] = idempotency_key;
    creation["started_at"] = started_at;
    auto created = draft_call(*session, "POST", "/student/records/drafts",
                              creation.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kCreateFailed,
                              stall_limit, refusal);
    if (!created) return fail(created.error());
    auto id = string_field(*created, "record_id");
    if (!id) return fail("响应缺少 record_id");
    auto rev = integer_field(*created, "revision");
    if (!rev) return fail("响应缺少 revision");
    current_id = std::move(*id);
    current_revision = *rev;
    submitted = string_field(*created, "submission_status") == std::optional<std::string>("submitted");
    return {};
  };
  auto answer = [&](const nlohmann::json* replaced) -> CommandResult {
    nlohmann::ordered_json out;
    out["record_id"] = replaced ? string_field(*replaced, "record_id").value_or(current_id) : current_id;
    out["revision"] = replaced ? integer_field(*replaced, "revision").value_or(current_revision) : current_revision;
    // A submitted record takes no draft any more; the page is told instead of sending one it would refuse.
    if (submitted) out["submitted"] = true;
    return out;
  };

  if (current_id.empty() || current_revision <= 0) {
    if (auto made = create(); !made) return fail(made.error());
    if (submitted) return answer(nullptr);
  }

  // The page's payload is taken as it is, with the revision set here from what the cloud last answered. Its
  // nesting is bounded like every other JSON this program reads.
  nlohmann::ordered_json payload;
  try {
    nlohmann::ordered_json::parser_callback_t depth_guard = [](int depth, nlohmann::ordered_json::parse_event_t event,
                                                               nlohmann::ordered_json&) {
      cloud::refuse_deep_nesting(depth, event == nlohmann::ordered_json::parse_event_t::object_start ||
                                            event == nlohmann::ordered_json::parse_event_t::array_start);
      return true;
    };
    payload = nlohmann::ordered_json::parse(update_payload, depth_guard);
  } catch (const std::exception& e) {
    return fail("课堂草稿数据格式错误: " + std::string(e.what()));
  }
  if (payload.is_null()) payload = nlohmann::ordered_json::object();
  if (!payload.is_object()) return fail("课堂草稿数据格式错误: 草稿数据不是 JSON 对象");

  auto replace = [&]() {
    payload["revision"] = current_revision;
    return draft_call(*session, "PUT", "/student/records/" + path_segment(current_id) + "/draft",
                      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kReplaceFailed,
                      stall_limit, refusal);
  };
  auto replaced = replace();
  if (!replaced && refusal != Refusal::other) {
    // A stale revision, or a replacement whose answer never came (the cloud may have applied it): the
    // creation call with the same key answers the draft's current revision, and one more replacement
    // carries it. A draft the cloud no longer knows is made again by the same call, under the same key, and
    // the replacement goes to the new record. There is no third attempt.
    if (auto made = create(); !made) return fail(made.error());
    if (submitted) return answer(nullptr);
    replaced = replace();
  }
  if (!replaced) return fail(replaced.error());
  return answer(&*replaced);
}

CommandResult sync_classroom_draft(const CommandEnv& env, const std::string& course_id,
                                   const std::string& idempotency_key, const std::string& started_at,
                                   const std::string& update_payload, const std::optional<std::string>& record_id,
                                   const std::optional<std::int64_t>& revision) {
  return sync_classroom_draft_within(env, course_id, idempotency_key, started_at, update_payload, record_id, revision,
                                     cloud::kStallLimit);
}

}  // namespace qz::cmd
