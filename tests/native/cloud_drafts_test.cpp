// The lesson's cloud draft from the desktop against the stand-in cloud: when a draft is created, which
// revision the replacement carries, and the text the page reads for each kind of refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud_stand_in.h"
#include "commands/commands.h"

namespace {

using nlohmann::json;

constexpr char kPayload[] = R"({"revision":99,"started_at":"2026-12-17T08:00:00.000Z","duration_sec":12})";

class CloudDrafts : public qz::test::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok());
  }

  qz::CommandResult sync(std::optional<std::string> record_id, std::optional<std::int64_t> revision,
                         const std::string& payload = kPayload, const std::string& key = "sess-1") {
    return qz::cmd::sync_classroom_draft(env(), "c-math", key, "2026-12-17T08:00:00.000Z", payload, record_id,
                                         revision);
  }

  // The requests to the draft paths since the last reset, oldest first.
  json draft_requests() {
    json out = json::array();
    for (const auto& r : cloud_->requests())
      if (r["path"].get<std::string>().rfind("/api/student/records", 0) == 0) out.push_back(r);
    return out;
  }
};

TEST_F(CloudDrafts, CreatesOnceThenReplacesWithTheRevisionLastAnswered) {
  const auto first = sync(std::nullopt, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string id = first.value()["record_id"];
  EXPECT_EQ(first.value()["revision"], 2);

  auto requests = draft_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["body"],
            R"({"course_id":"c-math","idempotency_key":"sess-1","started_at":"2026-12-17T08:00:00.000Z"})");
  EXPECT_EQ(requests[1]["method"], "PUT");
  EXPECT_EQ(requests[1]["path"], "/api/student/records/" + id + "/draft");
  // The page's revision is replaced by the one the creation answered; the rest is passed on as it is.
  EXPECT_EQ(json::parse(requests[1]["body"].get<std::string>()),
            json::parse(R"({"revision":1,"started_at":"2026-12-17T08:00:00.000Z","duration_sec":12})"));
  EXPECT_EQ(requests[1]["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
  EXPECT_EQ(requests[1]["headers"]["content-type"], "application/json");

  // With a record id and a positive revision nothing is created; a stale revision is refused in the
  // cloud's own words, which the page reads as a version conflict.
  cloud_->reset();
  ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok());
  const auto again = sync(std::nullopt, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error();
  const std::string id2 = again.value()["record_id"];
  const auto next = sync(id2, 2);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next.value(), json::parse(R"({"record_id":")" + id2 + R"(","revision":3})"));
  EXPECT_EQ(draft_requests().back()["method"], "PUT");
}

TEST_F(CloudDrafts, ARevisionOfZeroOrLessOrNoRecordIdCreatesFirst) {
  const auto made = sync(std::nullopt, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string id = made.value()["record_id"];
  struct Case {
    std::optional<std::string> record_id;
    std::optional<std::int64_t> revision;
  } cases[] = {{id, 0}, {id, -1}, {"", 7}, {std::nullopt, 7}};
  std::int64_t expected = 2;
  for (const auto& c : cases) {
    const auto before = draft_requests().size();
    const auto result = sync(c.record_id, c.revision);
    ASSERT_TRUE(result.ok()) << result.error();
    // The same key answers the same draft at its current revision, which the replacement then carries.
    EXPECT_EQ(result.value()["record_id"], id);
    EXPECT_EQ(result.value()["revision"], ++expected);
    const auto requests = draft_requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before]["method"], "POST");
    EXPECT_EQ(json::parse(requests[before + 1]["body"].get<std::string>())["revision"], expected - 1);
  }
}

TEST_F(CloudDrafts, EachRefusalGivesItsText) {
  struct Case {
    const char* path;
    int status;
    const char* body;
    std::string text;  // a text ending in ": " is compared as a prefix
  } cases[] = {
      {"/api/student/records/drafts", 200, R"({"ok":true,"data":{"record_id":"r"}})", "响应缺少 revision"},
      {"/api/student/records/drafts", 200, R"({"ok":true,"data":{"record_id":"r","revision":1.5}})",
       "响应缺少 revision"},
      {"/api/student/records/drafts", 200, R"({"ok":true,"data":{"revision":1}})", "响应缺少 record_id"},
      {"/api/student/records/drafts", 200, R"({"ok":true})", "响应缺少 data"},
      {"/api/student/records/drafts", 200, R"({"ok":false})", "创建课堂草稿失败"},
      {"/api/student/records/drafts", 500, R"({"ok":true})", "创建课堂草稿失败"},
      {"/api/student/records/drafts", 403, R"({"ok":false,"error":"课程已关闭"})", "课程已关闭"},
      {"/api/student/records/drafts", 502, "<html>bad gateway</html>", "解析响应失败: "},
      {"/api/student/records/r-1/draft", 403, R"({"ok":false,"error":"课程已关闭"})", "课程已关闭"},
      {"/api/student/records/r-1/draft", 502, "<html>bad gateway</html>", "解析响应失败: "},
      {"/api/student/records/r-1/draft", 200, R"({"ok":false})", "同步课堂草稿失败"},
      {"/api/student/records/r-1/draft", 200, R"({"ok":true})", "响应缺少 data"},
  };
  for (const auto& c : cases) {
    cloud_->fault({{"path", c.path}, {"status", c.status}, {"body", c.body}});
    const bool creates = std::string(c.path).ends_with("/drafts");
    const auto result = creates ? sync(std::nullopt, std::nullopt) : sync("r-1", 5);
    ASSERT_FALSE(result.ok()) << c.path << " " << c.body;
    if (c.text.ends_with(": "))
      EXPECT_EQ(result.error().rfind(c.text, 0), 0u) << result.error();
    else
      EXPECT_EQ(result.error(), c.text) << c.path << " " << c.body;
    cloud_->reset();
    ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok());
  }
}

TEST_F(CloudDrafts, AnAnswerWithoutIdOrRevisionKeepsTheCurrentOnes) {
  cloud_->fault({{"path", "/api/student/records/r-1/draft"}, {"status", 200}, {"body", R"({"ok":true,"data":{}})"}});
  const auto result = sync("r-1", 5);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().dump(), R"({"record_id":"r-1","revision":5})");
}

TEST_F(CloudDrafts, AnUnreadablePayloadFailsButTheCreatedDraftStays) {
  // Nesting beyond what any lesson holds is refused before it can exhaust the stack of a task thread.
  const std::string deep = R"({"whiteboard":)" + std::string(600, '[') + std::string(600, ']') + "}";
  for (const std::string payload : {std::string("{"), std::string("[1,2]"), std::string("\"text\""), deep}) {
    const auto result = sync(std::nullopt, std::nullopt, payload);
    EXPECT_EQ(result.error().rfind("课堂草稿数据格式错误: ", 0), 0u)
        << payload.substr(0, 20) << " → " << result.error();
  }
  const auto requests = draft_requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_EQ(r["method"], "POST");
  // A null payload becomes an object holding only the revision.
  const auto null_payload = sync(std::nullopt, std::nullopt, "null");
  ASSERT_TRUE(null_payload.ok()) << null_payload.error();
  EXPECT_EQ(draft_requests().back()["body"], R"({"revision":1})");
}

// A stale revision (a replacement the cloud applied but answered too late for the page) and a replacement
// whose answer never comes are both repaired once: the creation call with the same key answers the current
// revision, and one more replacement carries it.
TEST_F(CloudDrafts, AStaleRevisionOrAStalledAnswerIsRecoveredOnceThroughTheCreationCall) {
  struct Case {
    const char* name;
    nlohmann::json switches;
    bool ok;
    std::string text;  // the failure text when not ok, compared as a prefix
    std::int64_t stale_by;
  } cases[] = {
      {"stale revision", json{{"conflict", 0}}, true, "", 1},
      {"conflict twice", json{{"conflict", 2}}, false, "课堂草稿版本已更新", 0},
      {"stalled answer", json{{"stall", 1}}, true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_->reset();
    ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok());
    const auto made = sync(std::nullopt, std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error();
    const std::string id = made.value()["record_id"];
    const std::int64_t revision = made.value()["revision"];
    cloud_->set_state({{"draftSwitches", c.switches}});
    const auto before = draft_requests().size();
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        qz::cmd::sync_classroom_draft_within(env(), "c-math", "sess-1", "2026-12-17T08:00:00.000Z", kPayload, id,
                                             revision - c.stale_by, std::chrono::seconds(1));
    const auto took = std::chrono::steady_clock::now() - started;
    // A stall is given up by its lack of progress (libcurl judges the speed over a window of a few seconds).
    EXPECT_LT(took, std::chrono::seconds(15));

    const auto requests = draft_requests();
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests[before]["method"], "PUT");
    EXPECT_EQ(requests[before + 1]["method"], "POST");
    EXPECT_EQ(json::parse(requests[before + 1]["body"].get<std::string>())["idempotency_key"], "sess-1");
    EXPECT_EQ(requests[before + 2]["method"], "PUT");
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value()["record_id"], id);
      // The stalled replacement was applied by the cloud: the next one carries the revision after it.
      const std::int64_t applied = std::string(c.name) == "stalled answer" ? 1 : 0;
      EXPECT_EQ(json::parse(requests[before + 2]["body"].get<std::string>())["revision"], revision + applied);
      EXPECT_EQ(result.value()["revision"], revision + applied + 1);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().rfind(c.text, 0), 0u) << result.error();
    }
  }
}

// A draft the cloud has forgotten is made again under the session's key, and the lesson goes on in it; a
// second refusal of the new record ends the call with the cloud's text.
TEST_F(CloudDrafts, ADraftTheCloudForgotIsMadeAgainUnderTheSameKey) {
  struct Case {
    const char* name;
    int forget;
    bool ok;
  } cases[] = {{"forgotten once", 1, true}, {"forgotten twice", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_->reset();
    ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok());
    const auto made = sync(std::nullopt, std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error();
    const std::string id = made.value()["record_id"];
    cloud_->set_state({{"draftSwitches", json{{"forget", c.forget}}}});
    const auto before = draft_requests().size();
    const auto result = sync(id, made.value()["revision"].get<std::int64_t>());

    const auto requests = draft_requests();
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests[before]["path"], "/api/student/records/" + id + "/draft");
    EXPECT_EQ(requests[before + 1]["method"], "POST");
    EXPECT_EQ(json::parse(requests[before + 1]["body"].get<std::string>())["idempotency_key"], "sess-1");
    EXPECT_EQ(requests[before + 2]["method"], "PUT");
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_NE(result.value()["record_id"], id);
      EXPECT_EQ(requests[before + 2]["path"],
                "/api/student/records/" + result.value()["record_id"].get<std::string>() + "/draft");
      EXPECT_EQ(json::parse(requests[before + 2]["body"].get<std::string>())["revision"], 1);
      EXPECT_EQ(result.value()["revision"], 2);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), "课堂草稿不存在");
    }
  }
}

TEST_F(CloudDrafts, ARecordFoundSubmittedOnRecoveryTakesNoFurtherDraft) {
  cloud_->fault({{"path", "/api/student/records/r-1/draft"},
                 {"status", 409},
                 {"body", R"({"ok":false,"error":"课堂记录已提交，不能继续修改"})"}});
  cloud_->fault({{"path", "/api/student/records/drafts"},
                 {"status", 200},
                 {"body", R"({"ok":true,"data":{"record_id":"r-1","revision":6,"submission_status":"submitted"}})"}});
  const auto result = sync("r-1", 5);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), json::parse(R"({"record_id":"r-1","revision":6,"submitted":true})"));
  const auto requests = draft_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "PUT");
  EXPECT_EQ(requests[1]["method"], "POST");
}

TEST_F(CloudDrafts, ARecordIdCannotStepIntoAnotherPath) {
  cloud_->fault(
      {{"path", "/api/student/records/..%2Fx%3Fy/draft"}, {"status", 200}, {"body", R"({"ok":true,"data":{}})"}});
  const auto result = sync("../x?y", 5);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(draft_requests().back()["path"], "/api/student/records/..%2Fx%3Fy/draft");
}

TEST_F(CloudDrafts, SignedOutSendsNothing) {
  ASSERT_TRUE(qz::cmd::logout_student(env()).ok());
  cloud_->reset();
  EXPECT_EQ(sync(std::nullopt, std::nullopt).error(), "未配置后端或未登录");
  EXPECT_TRUE(draft_requests().empty());
}

}  // namespace
