// Today's lessons and the record history: both follow the common order of a cloud command and hand
// the cloud's `data` to the page as compact JSON text.
#include "cloud/call.h"
#include "commands/commands.h"

namespace qz::cmd {

namespace {
constexpr char kNotSignedIn[] = "未配置后端或未登录";

CommandResult fetch_as_text(const CommandEnv& env, const char* path, const char* default_failure) {
  auto data = cloud::common_call(env, {"GET", path, std::nullopt, std::nullopt, kNotSignedIn, default_failure});
  if (!data) return fail(data.error());
  return cloud::data_as_text(*data);
}
}  // namespace

CommandResult today_courses(const CommandEnv& env) {
  return fetch_as_text(env, "/student/today-courses", "获取课程失败");
}

CommandResult course_records(const CommandEnv& env) {
  return fetch_as_text(env, "/student/records", "获取历史课程失败");
}

}  // namespace qz::cmd
