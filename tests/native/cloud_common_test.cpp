// The common order of a cloud command against the stand-in cloud: every failure text from the client
// to the `data` check, the time limit before and after the response head, and today's lessons and the
// record history end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "cloud/call.h"
#include "cloud_stand_in.h"
#include "commands/commands.h"
#include "core/settings.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kConnectText[] = "无法连接澄穗云服务，请检查网络连接后重试。";
constexpr char kNotSignedIn[] = "未配置后端或未登录";

class CloudCommon : public qz::test::CloudTest {
 protected:
  // The assertion returns only from this helper, so a test goes on after a failed sign-in, with
  // the failure recorded.
  void sign_in() { ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok()); }

  // A call in the common order with a short time limit, to the record history.
  qz::Result<json> call(std::chrono::milliseconds limit = 2000ms) {
    // The last two texts are the one for a signed-out caller and the fallback for a refusal whose
    // body gives no usable error.
    return qz::cloud::common_call(
        env(), {"GET", "/student/records", std::nullopt, limit, std::nullopt, kNotSignedIn, "默认失败"});
  }
};

TEST_F(CloudCommon, EachPhaseFailsWithItsOwnText) {
  sign_in();
  // The value of ok must be the boolean true: 1 and "true" count as refusals. A refusal shows its
  // error when that is a string, even an empty one, and the fallback text otherwise, as with 7.
  // The café row sends the UTF-8 bytes C3 A9 labelled as ISO-8859-1, so each byte turns into a
  // character of its own. The 600 nested arrays are well-formed JSON and must still end in the
  // parsing text.
  struct Case {
    json fault;
    std::string text;  // the whole failure text, or its start when `prefix`
    bool prefix = false;
  } cases[] = {
      {{{"status", 401}, {"body", R"({"ok":false,"error":"登录已过期"})"}},
       R"(后端返回错误: 401 Unauthorized - {"ok":false,"error":"登录已过期"})"},
      {{{"status", 500}, {"body", "oops"}, {"contentType", "text/plain"}},
       "后端返回错误: 500 Internal Server Error - oops"},
      {{{"status", 503}, {"body", "café"}, {"contentType", "text/plain; charset=iso-8859-1"}},
       "后端返回错误: 503 Service Unavailable - cafÃ©"},
      {{{"status", 599}, {"body", "x"}}, "后端返回错误: 599 - x"},
      {{{"status", 200}, {"body", "<html>hi</html>"}, {"contentType", "text/html"}}, "解析响应失败: ", true},
      {{{"status", 200}, {"body", std::string(600, '[') + std::string(600, ']')}}, "解析响应失败: ", true},
      {{{"status", 200}, {"body", R"({"ok":1,"data":[]})"}}, "默认失败"},
      {{{"status", 200}, {"body", R"({"ok":"true","data":[]})"}}, "默认失败"},
      {{{"status", 200}, {"body", R"({"ok":false,"error":""})"}}, ""},
      {{{"status", 200}, {"body", R"({"ok":false,"error":"云端拒绝"})"}}, "云端拒绝"},
      {{{"status", 200}, {"body", R"({"ok":false,"error":7,"message":"不读"})"}}, "默认失败"},
      {{{"status", 200}, {"body", R"([true])"}}, "默认失败"},
      {{{"status", 200}, {"body", R"({"ok":true})"}}, "响应缺少 data"},
      {{{"delayMs", 3000}, {"status", 200}, {"body", R"({"ok":true,"data":1})"}}, kConnectText},
      {{{"stallMs", 3000}, {"status", 200}, {"body", R"({"ok":true,"data":[1,2,3]})"}}, "读取响应失败: ", true},
      {{{"drop", true}}, "网络异常: ", true},
  };
  for (auto& c : cases) {
    c.fault["path"] = "/api/student/records";
    cloud_->fault(c.fault);
    // Under a 500 ms limit both 3000 ms faults run out of time, but at different points: delayMs
    // holds back the head and gives the connection text, stallMs strikes after the head and gives
    // the reading text.
    const auto result = call(500ms);
    ASSERT_FALSE(result) << c.fault.dump();
    if (c.prefix)
      EXPECT_EQ(result.error().rfind(c.text, 0), 0u) << c.fault.dump() << " -> " << result.error();
    else
      EXPECT_EQ(result.error(), c.text) << c.fault.dump();
  }
}

// A data key that holds null passes, while a body without the key fails with a text of its own in
// the table above.
TEST_F(CloudCommon, NullDataIsASuccess) {
  sign_in();
  cloud_->fault({{"path", "/api/student/records"}, {"status", 200}, {"body", R"({"ok":true,"data":null})"}});
  const auto result = call();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
}

TEST_F(CloudCommon, SignedOutFailsBeforeAnyRequest) {
  EXPECT_EQ(call().error(), kNotSignedIn);
  EXPECT_EQ(qz::cmd::today_courses(env()).error(), kNotSignedIn);
  EXPECT_EQ(qz::cmd::course_records(env()).error(), kNotSignedIn);
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(CloudCommon, UnreachableCloudReadsAsTheConnectionText) {
  // The same settings, but nothing listening at the address any more.
  qz::test::TempEnv other("http://127.0.0.1:1");
  // Token and pupil are filled in by hand because no sign-in can succeed at this address; without
  // them the command would stop at the signed-out text and never try to connect.
  qz::Settings s = qz::effective_settings(other.env);
  s.backend->token = "t";
  s.student = qz::StudentInfo{"u", "demo", "小明", "未设置"};
  ASSERT_TRUE(qz::store_settings(other.env, s).ok());
  EXPECT_EQ(qz::cmd::today_courses(other.env).error(), kConnectText);
}

TEST_F(CloudCommon, TodayCoursesAnswersTheCloudsListAsSortedCompactText) {
  sign_in();
  const auto outcome = qz::cmd::today_courses(env());
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // The command's value is a JSON string whose content is itself JSON, so it has to be parsed once
  // more.
  const std::string text = outcome.value().get<std::string>();
  const json list = json::parse(text);
  EXPECT_EQ(text, list.dump());  // compact, keys sorted
  ASSERT_EQ(list.size(), 3u);
  const auto now = std::chrono::system_clock::now();
  int in_class = 0, later = 0, recorded = 0;
  for (const auto& item : list) {
    EXPECT_TRUE(item["course"]["id"].is_string());
    // A lesson with a record is counted whatever its times, so the three counts do not overlap.
    if (item["has_record"].get<bool>()) {
      ++recorded;
      continue;
    }
    // ISO times from the stand-in; comparing their text is enough for "before/after now" within a day.
    const auto start = item["course"]["start_at"].get<std::string>();
    const auto end = item["course"]["end_at"].get<std::string>();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    char iso[32];
    // UTC, down to the second. The fields run from year to second at fixed widths, so the order of
    // the texts is the order of the times: T09:30:00 sorts before T10:00:00.
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
    if (start <= iso && std::string(iso) < end) ++in_class;
    if (start > iso) ++later;
  }
  // One of each makes up the three lessons, so none is left that has ended without a record.
  EXPECT_EQ(in_class, 1);
  EXPECT_EQ(later, 1);
  EXPECT_EQ(recorded, 1);

  // Only the bearer header reaches the cloud (besides Host).
  const auto requests = cloud_->requests();
  // The sign-in is in the log too, so the lessons request is the last entry.
  const auto& last = requests.back();
  EXPECT_EQ(last["path"], "/api/student/today-courses");
  std::set<std::string> names;
  for (const auto& [name, value] : last["headers"].items()) names.insert(name);
  // The whole set is compared, so a header added by the HTTP library on its own would fail here.
  EXPECT_EQ(names, (std::set<std::string>{"host", "authorization"}));
  EXPECT_EQ(last["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
}

TEST_F(CloudCommon, CourseRecordsAnswersTheArrayAsText) {
  sign_in();
  cloud_->fault(
      {{"path", "/api/student/records"}, {"status", 200}, {"body", R"({"ok":true,"data":[{"z":1,"a":"é"}]})"}});
  const auto outcome = qz::cmd::course_records(env());
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // The cloud sent z before a; the answer has its keys sorted and keeps é unescaped.
  EXPECT_EQ(outcome.value(), R"([{"a":"é","z":1}])");
  // Each of the two commands has its own fallback text for a refusal without an error.
  cloud_->fault({{"path", "/api/student/records"}, {"status", 200}, {"body", R"({"ok":false})"}});
  EXPECT_EQ(qz::cmd::course_records(env()).error(), "获取历史课程失败");
  cloud_->fault({{"path", "/api/student/today-courses"}, {"status", 200}, {"body", R"({"ok":false})"}});
  EXPECT_EQ(qz::cmd::today_courses(env()).error(), "获取课程失败");
}

}  // namespace
