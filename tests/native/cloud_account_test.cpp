// Sign-in and sign-out of the desktop form against the stand-in cloud: what the pupil sees for each
// kind of answer, what reaches config.json (the token only sealed) and what a failed sign-in leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "cloud_stand_in.h"
#include "commands/commands.h"
#include "core/settings.h"
#include "test_files.h"

namespace {

using nlohmann::json;

class CloudAccount : public qz::test::CloudTest {
 protected:
  void answer_login(int status, const std::string& body) {
    cloud_->fault({{"path", "/api/auth/login"}, {"status", status}, {"body", body}});
  }
};

TEST_F(CloudAccount, SignsInKeepsTheTokenSealedAndSignsOut) {
  const auto outcome = qz::cmd::login_student(env(), "demo", "123456");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value().dump(),
            R"({"student_id":"u-1001","login_name":"demo","nickname":"小明","grade":"未设置"})");

  // The request: the credentials in the cloud's key order, JSON content type, no bearer and nothing else.
  const auto request = cloud_->requests().back();
  EXPECT_EQ(request["body"], R"({"password":"123456","phone":"demo","role":"student"})");
  std::set<std::string> names;
  for (const auto& [name, value] : request["headers"].items()) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"host", "content-type", "content-length"}));
  EXPECT_EQ(request["headers"]["content-type"], "application/json");

  // The file holds the token only sealed; the effective settings hold it clear and the pupil.
  const auto settings = qz::effective_settings(env());
  ASSERT_TRUE(settings.student.has_value());
  EXPECT_EQ(settings.student->nickname, "小明");
  const std::string token = settings.backend->token;
  ASSERT_FALSE(token.empty());
  const auto file = json::parse(temp_->config_text());
  EXPECT_EQ(temp_->config_text().find(token), std::string::npos);
  EXPECT_EQ(file["backend"]["token"].get<std::string>().rfind("qz-sealed:", 0), 0u);

  // The stored token opens today's lessons.
  EXPECT_TRUE(qz::cmd::today_courses(env()).ok());

  const auto out = qz::cmd::logout_student(env());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out.value().is_null());
  const auto after = qz::effective_settings(env());
  EXPECT_FALSE(after.student.has_value());
  EXPECT_EQ(after.backend->token, "");
  EXPECT_EQ(qz::cmd::today_courses(env()).error(), "未配置后端或未登录");
}

TEST_F(CloudAccount, EachAnswerGivesItsText) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {401, R"({"ok":false,"error":"账号或密码错误"})", "后端返回错误: 401 Unauthorized"},
      {403, "forbidden", "后端返回错误: 403 Forbidden"},
      {503, R"({"ok":false,"error":"维护中"})", "澄穗云服务暂时不可用（503 Service Unavailable），请稍后重试。"},
      {500, "oops", "澄穗云服务暂时不可用（500 Internal Server Error），请稍后重试。"},
      {200, "not json", ""},  // checked by prefix below
      {200, R"({"ok":false})", "登录失败"},
      {200, R"({"ok":false,"error":"账号已停用"})", "账号已停用"},
      {200, R"({"ok":true})", "响应缺少 data"},
      {200, R"({"ok":true,"data":{"user":{"id":"u"}}})", "响应缺少 token"},
      {200, R"({"ok":true,"data":{"token":42,"user":{"id":"u"}}})", "响应缺少 token"},
      {200, R"({"ok":true,"data":null})", "响应缺少 token"},
      {200, R"({"ok":true,"data":{"token":"t"}})", "响应缺少 user"},
  };
  for (const auto& c : cases) {
    answer_login(c.status, c.body);
    const auto outcome = qz::cmd::login_student(env(), "demo", "123456");
    ASSERT_FALSE(outcome.ok()) << c.body;
    if (c.text.empty())
      EXPECT_EQ(outcome.error().rfind("解析响应失败: ", 0), 0u) << outcome.error();
    else
      EXPECT_EQ(outcome.error(), c.text) << c.body;
  }
  // The real cloud refusing a wrong password.
  EXPECT_EQ(qz::cmd::login_student(env(), "demo", "wrong").error(), "后端返回错误: 401 Unauthorized");
}

TEST_F(CloudAccount, ReadsOnlyTextIdsAndNonEmptyNicknames) {
  answer_login(200, R"({"ok":true,"data":{"token":"t-1","user":{"id":1001,"nickname":"","role":"student"}}})");
  const auto outcome = qz::cmd::login_student(env(), "13800000002", "pw");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value().dump(),
            R"({"student_id":"","login_name":"13800000002","nickname":"13800000002","grade":"未设置"})");
  EXPECT_EQ(qz::effective_settings(env()).backend->token, "t-1");
}

TEST_F(CloudAccount, AFailedSignInChangesNothingStored) {
  ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok());
  const std::string before = temp_->config_text();
  ASSERT_FALSE(before.empty());
  answer_login(200, R"({"ok":true,"data":{"user":{"id":"u-2"}}})");
  EXPECT_EQ(qz::cmd::login_student(env(), "13800000002", "123456").error(), "响应缺少 token");
  EXPECT_EQ(temp_->config_text(), before);
}

TEST_F(CloudAccount, BlankCredentialsAreRefusedWithoutARequest) {
  for (auto [name, pin] : {std::pair{"", "123456"}, {" \t", "123456"}, {"demo", "\u3000"}, {"demo", ""}})
    EXPECT_EQ(qz::cmd::login_student(env(), name, pin).error(), "请输入学员账号和密码") << name << "/" << pin;
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_FALSE(std::filesystem::exists(temp_->config_file()));
}

// A FIFO standing as config.json neither holds up the sign-in nor keeps its token from being stored: it
// reads as absent, and the rename of the new file replaces it.
TEST_F(CloudAccount, SignsInOverAFifoStandingAsTheSettingsFile) {
  const std::filesystem::path config = temp_->config_file();
  std::filesystem::create_directories(config.parent_path());
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  qz::CommandResult outcome;
  EXPECT_TRUE(
      qz::test::ends_without_waiting_on(config, [&] { outcome = qz::cmd::login_student(env(), "demo", "123456"); }));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(config)));
  EXPECT_FALSE(qz::effective_settings(env()).backend->token.empty());
}

}  // namespace
