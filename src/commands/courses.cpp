// Today's lessons and the record history: both follow the common order of a cloud command and hand
// the cloud's `data` to the page as compact JSON text.
#include <chrono>

#include "cloud/call.h"
#include "commands/commands.h"

namespace qz::cmd {

namespace {
constexpr char kNotSignedIn[] = "未配置后端或未登录";

// Small answers, but a cloud that stops answering would hold a pool thread for ever: the call ends once it
// makes no progress for the stall limit, with the common order's own texts.
CommandResult fetch_as_text(const CommandEnv& env, const char* path, const char* default_failure,
                            std::chrono::seconds stall_limit) {
  auto data =
      cloud::common_call(env, {"GET", path, std::nullopt, std::nullopt, stall_limit, kNotSignedIn, default_failure});
  if (!data) return fail(data.error());
  return cloud::data_as_text(*data);
}
}  // namespace

CommandResult today_courses(const CommandEnv& env) { return today_courses_within(env, cloud::kStallLimit); }

CommandResult today_courses_within(const CommandEnv& env, std::chrono::seconds stall_limit) {
  return fetch_as_text(env, "/student/today-courses", "获取课程失败", stall_limit);
}

CommandResult course_records(const CommandEnv& env) { return course_records_within(env, cloud::kStallLimit); }

CommandResult course_records_within(const CommandEnv& env, std::chrono::seconds stall_limit) {
  return fetch_as_text(env, "/student/records", "获取历史课程失败", stall_limit);
}

}  // namespace qz::cmd
