// The board analysis command against the stand-in cloud: the body the cloud receives (ten keys in order,
// absent values as null), the answer handed to the page, and the failure table in the command's own order
// (the answer is parsed before its status is judged; a refusal reads `message`, never `error`).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cloud/whiteboard_types.h"
#include "cloud_stand_in.h"
#include "commands/commands.h"

namespace {

using nlohmann::json;

// The same constant filters the recorded requests in `analyses()` and aims the faults in the
// failure table, so it has to equal the path the command really calls. If the two drifted apart,
// `analyses()` would come back empty and the faults would miss.
constexpr char kPath[] = "/api/student/whiteboard/analyze";

class CloudWhiteboard : public qz::test::CloudTest {
 protected:
  // An ASSERT inside a helper returns only from the helper. A failed login marks the test as
  // failed, but the test body still runs on.
  void sign_in() { ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok()); }

  // Switches of the stand-in's board analysis; a reset before each test restores their defaults.
  void whiteboard(const json& switches) {
    auto client = qz::http::build_client(cloud_->base_url() + "/__control/state", std::chrono::seconds(10));
    qz::http::Request request;
    request.method = "POST";
    // The switches travel nested under one key: `{"refuseStatus": 503}` is posted as
    // `{"whiteboard": {"refuseStatus": 503}}`.
    request.body = json{{"whiteboard", switches}}.dump();
    ASSERT_EQ(client->send(request).head.status, 200);
  }

  // Keeps only the requests to the analysis path, so the login traffic from `sign_in()` does not
  // count towards the one request a test expects.
  json analyses() {
    json out = json::array();
    for (const auto& r : cloud_->requests())
      if (r["path"] == kPath) out.push_back(r);
    return out;
  }

  // Sets just the four plain fields. Strokes, picture, page, file name and user text keep their
  // defaults, which is what lets the key-order test see `[]` and null for them.
  static qz::WhiteboardAnalysisRequest minimal() {
    qz::WhiteboardAnalysisRequest req;
    req.course_id = "course-1001";
    req.fingerprint = "whiteboard:blank:2:900:";
    req.stroke_count = 2;
    req.asset_count = 0;
    return req;
  }
};

TEST_F(CloudWhiteboard, SignedOutFailsWithItsTextAndSendsNothing) {
  EXPECT_EQ(qz::cmd::analyze_whiteboard(env(), minimal()).error(), "请先登录后再进行白板分析");
  // Looks at the whole request log rather than `analyses()`, so a request to some other path would
  // fail the test too.
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(CloudWhiteboard, SendsAllTenKeysInOrderWithNullsAndAnswersAllThreeKeys) {
  sign_in();
  const auto answer = qz::cmd::analyze_whiteboard(env(), minimal());
  ASSERT_TRUE(answer.ok()) << answer.error();
  // No picture was sent, so the stand-in says it did not look at one.
  EXPECT_EQ(answer.value().dump(),
            R"({"feedback":"白板上有 2 笔手写内容。","activity":"writing","vision_used":false})");
  const auto sent = analyses();
  ASSERT_EQ(sent.size(), 1u);
  // The recorded body is compared as raw text. Comparing parsed JSON would let a changed key order
  // through.
  EXPECT_EQ(sent[0]["body"], R"({"course_id":"course-1001","fingerprint":"whiteboard:blank:2:900:","stroke_count":2,)"
                             R"("asset_count":0,"recent_strokes":[],"image_data_url":null,"page_key":null,"page":null,)"
                             R"("file_name":null,"user_text":null})");
  // `rfind(prefix, 0)` can match only at position 0, so a result of 0 means "starts with". The
  // token itself is left open.
  EXPECT_EQ(sent[0]["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
}

TEST_F(CloudWhiteboard, PresentValuesTravelAsGivenAndDigestsKeepTheirKeyOrder) {
  sign_in();
  auto req = minimal();
  // The values fill the digest in the order tool, point count, min x, min y, max x, max y. The
  // bounds are floating point, so 2 and 30 are sent as 2.0 and 30.0, while the count stays 3.
  req.recent_strokes = {{"eraser", 3, 1.5, 2, 30, 40.25}};
  req.image_data_url = "data:image/png;base64,AAAA";
  req.page_key = "pdf-1:2";
  req.page = 2;
  req.file_name = "讲义.pdf · 第 2 页";
  req.user_text = "看看我画的";
  const auto answer = qz::cmd::analyze_whiteboard(env(), req);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["vision_used"], true);
  EXPECT_EQ(
      analyses().at(0)["body"],
      R"({"course_id":"course-1001","fingerprint":"whiteboard:blank:2:900:","stroke_count":2,"asset_count":0,)"
      R"("recent_strokes":[{"tool":"eraser","point_count":3,"min_x":1.5,"min_y":2.0,"max_x":30.0,"max_y":40.25}],)"
      R"("image_data_url":"data:image/png;base64,AAAA","page_key":"pdf-1:2","page":2,)"
      R"("file_name":"讲义.pdf · 第 2 页","user_text":"看看我画的"})");
}

TEST_F(CloudWhiteboard, AnAnswerWithoutVisionUsedCountsAsNotLookedAt) {
  sign_in();
  whiteboard({{"omitVisionUsed", true}});
  auto req = minimal();
  req.image_data_url = "data:image/png;base64,AAAA";
  const auto answer = qz::cmd::analyze_whiteboard(env(), req);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["vision_used"], false);
  EXPECT_EQ(answer.value().size(), 3u);
}

// Each row sets either `switches` or `fault` and leaves the other null, which the loop reads as
// "nothing to arrange".
struct FailureCase {
  const char* label;
  json switches;  // stand-in switches, or
  json fault;     // a fault on the path
  std::string text;
  bool prefix_only;
};

TEST_F(CloudWhiteboard, FailureTable) {
  // An empty refusal message is kept as the empty error, while a missing one gives the general
  // text. The string "true" for `ok` counts as a refusal, since only the JSON boolean passes.
  const FailureCase cases[] = {
      {"refusal with a message",
       {{"refuseStatus", 503}, {"refuseMessage", "图片太大，请擦掉一些再试"}},
       nullptr,
       "图片太大，请擦掉一些再试",
       false},
      {"refusal with an empty message", {{"refuseStatus", 400}, {"refuseMessage", ""}}, nullptr, "", false},
      {"refusal without a message: `error` is not read", {{"refuseStatus", 500}}, nullptr, "白板分析失败", false},
      {"a 2xx answer with ok false reads its message",
       nullptr,
       {{"status", 200}, {"body", {{"ok", false}, {"message", "今天的分析次数用完了"}}}},
       "今天的分析次数用完了",
       false},
      {"ok is not the JSON value true",
       nullptr,
       {{"status", 200}, {"body", {{"ok", "true"}, {"data", nullptr}}}},
       "白板分析失败",
       false},
      {"a refusal that is not JSON: parsed before the status is judged",
       {{"notJsonStatus", 502}},
       nullptr,
       "白板分析响应解析失败: ",
       true},
      {"a 2xx answer that is not JSON", {{"notJsonStatus", 200}}, nullptr, "白板分析响应解析失败: ", true},
      {"an answer without activity", {{"omitActivity", true}}, nullptr, "白板分析数据解析失败: ", true},
      {"an envelope without data",
       nullptr,
       {{"status", 200}, {"body", {{"ok", true}}}},
       "白板分析数据解析失败: ",
       true},
      {"feedback that is not text",
       nullptr,
       {{"status", 200}, {"body", {{"ok", true}, {"data", {{"feedback", 3}, {"activity", "x"}}}}}},
       "白板分析数据解析失败: ",
       true},
      {"the connection dropped", nullptr, {{"drop", true}}, "白板分析请求失败: ", true},
  };
  for (const auto& c : cases) {
    cloud_->reset();
    sign_in();
    if (!c.switches.is_null()) whiteboard(c.switches);
    if (!c.fault.is_null()) {
      // The rows are const, so the fault is copied before the path is added. Because it names only
      // the analysis path, it is not aimed at the login.
      json f = c.fault;
      f["path"] = kPath;
      cloud_->fault(f);
    }
    const auto answer = qz::cmd::analyze_whiteboard(env(), minimal());
    ASSERT_FALSE(answer.ok()) << c.label;
    if (c.prefix_only) {
      EXPECT_EQ(answer.error().rfind(c.text, 0), 0u) << c.label << " -> " << answer.error();
      // The text must be longer than the prefix: an error that stopped after the colon, with no
      // cause, would fail here.
      EXPECT_GT(answer.error().size(), c.text.size()) << c.label << ": the cause follows";
    } else {
      EXPECT_EQ(answer.error(), c.text) << c.label;
    }
  }
}

}  // namespace
