// Sign-in, today's lessons and the record history against a cloud that stops answering: before its answer's
// head, or half-way through its body. Each call gives up once it has made no progress for its stall limit and
// ends with its own text, instead of holding its pool thread until the cloud speaks again (here after half a
// minute, when the stand-in answers after all).
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_stand_in.h"
#include "commands/commands.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Short enough for a test; the commands use 30 s.
constexpr auto kStall = 2s;
// How long the stand-in stays silent: many times the stall limit, so only a call without one waits it out.
constexpr int kSilenceMs = 30'000;

constexpr char kConnectText[] = "无法连接澄穗云服务，请检查网络连接后重试。";
constexpr char kReadText[] = "读取响应失败: ";

struct Call {
  const char* name;
  const char* path;
  // An answer the call would take as a success, had it waited for it.
  const char* answer;
  std::function<qz::CommandResult(const qz::CommandEnv&)> run;
};

const std::vector<Call>& calls() {
  static const std::vector<Call> all = {
      {"sign-in", "/api/auth/login", R"({"ok":true,"data":{"token":"t-1","user":{"id":"u-1"}}})",
       [](const qz::CommandEnv& env) { return qz::cmd::login_student_within(env, "demo", "123456", kStall); }},
      {"today's lessons", "/api/student/today-courses", R"({"ok":true,"data":[]})",
       [](const qz::CommandEnv& env) { return qz::cmd::today_courses_within(env, kStall); }},
      {"record history", "/api/student/records", R"({"ok":true,"data":[]})",
       [](const qz::CommandEnv& env) { return qz::cmd::course_records_within(env, kStall); }},
  };
  return all;
}

class CloudSilentCloud : public qz::test::CloudTest {
 protected:
  // Every call at once against a cloud that holds each of them by the fault given (with the call's path and a
  // good answer added), after a sign-in for the calls that need a token; the results in the order of calls().
  std::vector<qz::CommandResult> each_call_held_by(const json& fault) {
    EXPECT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok());
    for (const auto& call : calls()) {
      json held = fault;
      held["path"] = call.path;
      held["status"] = 200;
      held["body"] = call.answer;
      cloud_->fault(held);
    }
    // Side by side, each on a thread of its own as on the task pool: the test waits for the slowest only. A
    // failed sign-in stores nothing, so the others read the signed-in settings throughout.
    std::vector<std::future<qz::CommandResult>> running;
    for (const auto& call : calls())
      running.push_back(std::async(std::launch::async, [this, &call] { return call.run(env()); }));
    std::vector<qz::CommandResult> results;
    for (auto& r : running) results.push_back(r.get());
    return results;
  }
};

TEST_F(CloudSilentCloud, ACloudSilentBeforeItsAnswerEndsEachCallWithTheConnectionText) {
  const auto results = each_call_held_by({{"delayMs", kSilenceMs}});
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(calls()[i].name);
    if (results[i].ok())
      ADD_FAILURE() << "the call waited for the late answer";
    else
      EXPECT_EQ(results[i].error(), kConnectText);
  }
}

TEST_F(CloudSilentCloud, AnAnswerThatStopsHalfWayEndsEachCallWithTheReadingText) {
  const auto results = each_call_held_by({{"stallMs", kSilenceMs}});
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(calls()[i].name);
    if (results[i].ok())
      ADD_FAILURE() << "the call waited for the rest of the answer";
    else
      EXPECT_EQ(results[i].error().rfind(kReadText, 0), 0u) << results[i].error();
  }
}

}  // namespace
