// The AI tutor's commands against the stand-in cloud: what reaches the cloud, each command's failure
// texts in its own order of checks, and the streamed chat relaying its events while the answer is
// still arriving.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloud/ai_types.h"
#include "cloud_stand_in.h"
#include "commands/commands.h"
#include "core/base64.h"
#include "core/events.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Plain and streamed chat share this text, and both give it in two cases: nobody is signed in, or
// the request has an empty course id.
constexpr char kChatNotSignedIn[] = "请先登录学员账号后再使用 AI 互动。";
constexpr char kNothingUsable[] = "AI 暂未返回有效内容，请再说一遍";

// Drops the values, since the token, port and length differ from run to run. Comparing the whole
// set of names makes an unexpected extra header fail a test just as a missing one does.
std::set<std::string> header_names(const json& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request["headers"].items()) names.insert(name);
  return names;
}

// Each test starts signed out, because the base fixture gives it a new temporary folder. Tests
// that need a token call sign_in() first, and the stream tests build on this fixture too.
class CloudTutor : public qz::test::CloudTest {
 protected:
  void sign_in() { ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok()); }

  // Switches of the stand-in's tutor area; a reset before each test restores their defaults.
  void tutor(const json& switches) {
    // Posts to the same control address as set_state(), but reports a refusal as a test failure
    // instead of an exception.
    auto client = qz::http::build_client(cloud_->base_url() + "/__control/state", std::chrono::seconds(10));
    qz::http::Request request;
    request.method = "POST";
    request.body = json{{"tutor", switches}}.dump();
    ASSERT_EQ(client->send(request).head.status, 200);
  }

  void answer_with(const std::string& path, const json& fault) {
    json f = fault;
    f["path"] = path;
    cloud_->fault(f);
  }

  // The requests after the sign-in.
  json cloud_requests(const std::string& path) {
    // Starting as an array makes "no such request" an empty list. The tests then call .at(0),
    // which throws on an empty list and so fails the test.
    json out = json::array();
    // The path is what leaves the sign-in out, not its position in the log.
    for (const auto& r : cloud_->requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }

  // Also fills difficulty, subject, knowledge points and course goal, which the plain chat must
  // not send: the exact body check in its test would show them. The role "narrator" is there to
  // prove that roles are passed on unchanged. An empty course_id selects the refusal case.
  static qz::AiChatRequest chat_request(const std::string& course_id = "c-1") {
    qz::AiChatRequest req;
    req.messages = {{"assistant", "你好！"}, {"narrator", "这道题怎么做？"}};
    req.persona = "小穗";
    req.difficulty = "easy";
    req.subject = "math";
    req.knowledge_points = {"加法"};
    req.course_goal = "goal";
    req.course_id = course_id;
    return req;
  }

  // Failure texts: the whole text, or its start when it ends in "…".
  static void expect_text(const std::string& got, const std::string& expected, const std::string& label) {
    // The mark takes three bytes in UTF-8. Cutting by its size() removes the whole character, so
    // "网络异常: …" is compared as the start "网络异常: ".
    const std::string ellipsis = "…";
    if (expected.ends_with(ellipsis)) {
      const std::string start = expected.substr(0, expected.size() - ellipsis.size());
      // rfind with position 0 can match at the very start only, so it gives 0 or npos. Used where
      // the text goes on with a description that the tests don't pin.
      EXPECT_EQ(got.rfind(start, 0), 0u) << label << " -> " << got;
    } else {
      // An expected text of "" lands here as well, and demands an error that is really empty.
      EXPECT_EQ(got, expected) << label;
    }
  }
};

// One row of a failure table: what the cloud does, and what the command must then say. The fault
// has no path; answer_with() adds it.
struct FailureCase {
  json fault;
  std::string text;  // the whole failure text, or its start followed by "…"
};

// ---- signed out --------------------------------------------------------------------------------------

TEST_F(CloudTutor, SignedOutEachCommandFailsWithItsTextAndSendsNothing) {
  EXPECT_EQ(qz::cmd::ai_chat(env(), chat_request()).error(), kChatNotSignedIn);
  EXPECT_EQ(qz::cmd::ai_chat_stream(env(), chat_request(), "r-1").error(), kChatNotSignedIn);
  EXPECT_EQ(qz::cmd::translate_student(env(), "c-1", "hi").error(), "请先登录学员账号后再使用英语翻译。");
  EXPECT_EQ(qz::cmd::speak_tts(env(), "你好", "", "", "小穗", "c-1").error(), "请先登录学员账号后再播放 AI 语音。");
  EXPECT_EQ(qz::cmd::transcribe_audio(env(), "AA==", "audio/wav", "c-1").error(), "请先登录学员账号后再使用语音互动。");
  // Blank input is refused before the settings are looked at.
  EXPECT_EQ(qz::cmd::translate_student(env(), "c-1", " \t").error(), "翻译内容不能为空");
  // U+3000 is the ideographic space, so the blank check has to know Unicode spaces and not just
  // ASCII ones.
  EXPECT_EQ(qz::cmd::speak_tts(env(), "\u3000 ", "", "", "小穗", "c-1").error(), "文本为空");
  // The log is cleared before each test, so an empty one shows that none of the calls above
  // reached the cloud, not even to be refused there.
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(CloudTutor, AnEmptyCourseIdIsNotSignedInForBothChats) {
  sign_in();
  EXPECT_EQ(qz::cmd::ai_chat(env(), chat_request("")).error(), kChatNotSignedIn);
  EXPECT_EQ(qz::cmd::ai_chat_stream(env(), chat_request(""), "r-1").error(), kChatNotSignedIn);
  // Translation treats a blank course id differently from the chats: it gives the empty-content
  // text, even though the text to translate, "hi", is not empty.
  EXPECT_EQ(qz::cmd::translate_student(env(), "  ", "hi").error(), "翻译内容不能为空");
  EXPECT_EQ(cloud_->requests().size(), 1u);  // the sign-in only
}

// ---- plain chat --------------------------------------------------------------------------------------

TEST_F(CloudTutor, ChatSendsCourseIdPersonaAndMessagesAndAnswersTheReply) {
  sign_in();
  const auto reply = qz::cmd::ai_chat(env(), chat_request());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), "我们先看看题目。你觉得第一步应该做什么？");
  const auto sent = cloud_requests("/api/student/ai/chat").at(0);
  // Compared as text rather than as parsed JSON, so the order of the keys is fixed too, and any
  // additional field would fail. The two raw strings join into one literal.
  EXPECT_EQ(sent["body"], R"({"course_id":"c-1","persona":"小穗","messages":[{"role":"assistant","content":"你好！"},)"
                          R"({"role":"narrator","content":"这道题怎么做？"}]})");
  EXPECT_EQ(header_names(sent), (std::set<std::string>{"host", "authorization", "content-type", "content-length"}));
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");

  // An empty reply is a success with an empty value. The failure table below covers a reply that
  // is absent or not a string.
  answer_with("/api/student/ai/chat", {{"status", 200}, {"body", R"({"ok":true,"data":{"reply":""}})"}});
  EXPECT_EQ(qz::cmd::ai_chat(env(), chat_request()).value(), "");
}

TEST_F(CloudTutor, ChatFailureTexts) {
  sign_in();
  // The rows separate close neighbours. Absent data is reported as missing data, but data that is
  // null is reported as a missing reply. "ok" must be the boolean true, so the string "true"
  // fails. "message" is not read here, and an "error" that is an empty string is still taken as
  // the text.
  const FailureCase cases[] = {
      {{{"status", 200}, {"body", R"({"ok":true,"data":{}})"}}, "响应缺少 reply"},
      {{{"status", 200}, {"body", R"({"ok":true,"data":null})"}}, "响应缺少 reply"},
      {{{"status", 200}, {"body", R"({"ok":true,"data":{"reply":5}})"}}, "响应缺少 reply"},
      {{{"status", 200}, {"body", R"({"ok":true})"}}, "响应缺少 data"},
      {{{"status", 200}, {"body", R"({"ok":false,"message":"m"})"}}, "AI 对话失败"},
      {{{"status", 200}, {"body", R"({"ok":"true","data":{"reply":"r"}})"}}, "AI 对话失败"},
      {{{"status", 200}, {"body", R"({"ok":false,"error":"额度不足"})"}}, "额度不足"},
      {{{"status", 200}, {"body", "<html>ok</html>"}, {"contentType", "text/html"}}, "解析响应失败: …"},
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}, {"contentType", "text/html"}},
       "后端返回错误: 502 Bad Gateway - <html>bad gateway</html>"},
      {{{"status", 401}, {"body", R"({"ok":false,"error":"登录已过期"})"}}, "登录已过期"},
      {{{"status", 500}, {"body", R"({"ok":false,"error":""})"}}, ""},
      {{{"status", 500}, {"body", R"({"ok":false,"message":"m"})"}},
       R"(后端返回错误: 500 Internal Server Error - {"ok":false,"message":"m"})"},
      {{{"status", 404}, {"body", R"({"ok":false,"error":7})"}},
       R"(后端返回错误: 404 Not Found - {"ok":false,"error":7})"},
      {{{"drop", true}}, "网络异常: …"},
  };
  for (const auto& c : cases) {
    answer_with("/api/student/ai/chat", c.fault);
    const auto result = qz::cmd::ai_chat(env(), chat_request());
    // Stops the test on an unexpected success, before error() is read from a result that has none.
    // The dumped fault tells which row failed.
    ASSERT_FALSE(result.ok()) << c.fault.dump();
    expect_text(result.error(), c.text, c.fault.dump());
  }
}

// ---- translation -------------------------------------------------------------------------------------

TEST_F(CloudTutor, TranslationSendsTheTextsUntrimmedAndAnswersTheTranslationAsItComes) {
  sign_in();
  // Spaces around both values show that neither is trimmed before sending, although blank values
  // are refused.
  const auto translated = qz::cmd::translate_student(env(), " c-1 ", " Hello ");
  ASSERT_TRUE(translated.ok()) << translated.error();
  EXPECT_EQ(translated.value(), "译文： Hello ");
  const auto sent = cloud_requests("/api/student/ai/translate").at(0);
  EXPECT_EQ(sent["body"], R"({"course_id":" c-1 ","text":" Hello "})");
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");

  answer_with("/api/student/ai/translate",
              {{"status", 200}, {"body", R"({"ok":true,"data":{"translation":"  hi  "}})"}});
  // The answer keeps its outer spaces too. Only a translation made of nothing but white space
  // counts as missing, as the next test shows.
  EXPECT_EQ(qz::cmd::translate_student(env(), "c-1", "x").value(), "  hi  ");
}

TEST_F(CloudTutor, TranslationFailureTexts) {
  sign_in();
  // Unlike the plain chat, this command falls back to "message" when "error" is absent. An "error"
  // that is present but not a string blocks that fallback: {"error":3,"message":"m"} gives the
  // general text, not "m".
  const FailureCase cases[] = {
      {{{"status", 200}, {"body", R"({"ok":true,"data":{"translation":" \n "}})"}}, "翻译响应缺少 translation"},
      {{{"status", 200}, {"body", R"({"ok":true,"data":{"translation":3}})"}}, "翻译响应缺少 translation"},
      {{{"status", 200}, {"body", R"({"ok":true,"data":{}})"}}, "翻译响应缺少 translation"},
      {{{"status", 200}, {"body", R"({"ok":true})"}}, "翻译响应缺少 translation"},
      {{{"status", 200}, {"body", R"({"ok":false,"message":"m"})"}}, "m"},
      {{{"status", 200}, {"body", R"({"ok":false,"error":3,"message":"m"})"}}, "英语翻译失败"},
      {{{"status", 200}, {"body", R"({"ok":false,"message":null})"}}, "英语翻译失败"},
      {{{"status", 200}, {"body", R"({"ok":false})"}}, "英语翻译失败"},
      {{{"status", 200}, {"body", R"([1])"}}, "英语翻译失败"},
      // The status decides nothing before the body is parsed, and a refusal reads the same keys.
      {{{"status", 400}, {"body", R"({"ok":true,"data":{"translation":"x"}})"}}, "英语翻译失败"},
      {{{"status", 503}, {"body", R"({"ok":false,"error":"忙"})"}}, "忙"},
      {{{"status", 401}, {"body", R"({"message":""})"}}, ""},
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}, {"contentType", "text/html"}}, "翻译响应解析失败: …"},
      {{{"status", 200}, {"body", ""}}, "翻译响应解析失败: …"},
      {{{"drop", true}}, "网络异常: …"},
  };
  for (const auto& c : cases) {
    answer_with("/api/student/ai/translate", c.fault);
    const auto result = qz::cmd::translate_student(env(), "c-1", "hello");
    ASSERT_FALSE(result.ok()) << c.fault.dump();
    expect_text(result.error(), c.text, c.fault.dump());
  }
  // The reader's own description follows the prefix, not the common order's wording.
  answer_with("/api/student/ai/translate", {{"status", 200}, {"body", "nope"}});
  // The two prefixes hold the same words in a different order: "翻译响应解析失败" here, "解析响应失败" in the
  // chat. Finding the second would mean that one message had been wrapped in the other.
  EXPECT_EQ(qz::cmd::translate_student(env(), "c-1", "hello").error().find("解析响应失败"), std::string::npos);
}

// ---- streamed chat -----------------------------------------------------------------------------------

// Events the command emitted, with the moment each arrived.
struct Relay {
  // Held while an event is stored, so that its entry and its time stay a pair: at[i] is the
  // arrival time of events[i].
  std::mutex mutex;
  // ordered_json keeps keys in the order they were written, which the key order check needs; plain
  // json would sort them.
  std::vector<nlohmann::ordered_json> events;
  std::vector<std::chrono::steady_clock::time_point> at;
};

// Records what the command emits through the environment's hook. Each test gets a new fixture and
// so an empty record, but several calls within one test add to the same one.
class CloudTutorStream : public CloudTutor {
 protected:
  void SetUp() override {
    // Must come first: it creates the temp_ whose emit hook is set next.
    CloudTutor::SetUp();
    temp_->env.emit = [this](const std::string& name, const nlohmann::ordered_json& payload) {
      EXPECT_EQ(name, qz::kAiChatStreamEvent);
      std::lock_guard lock(relay_.mutex);
      relay_.events.push_back(payload);
      relay_.at.push_back(std::chrono::steady_clock::now());
    };
  }
  // Reads without the lock, so call it after the command has returned, as the tests do.
  std::vector<std::string> event_types() {
    std::vector<std::string> types;
    for (const auto& e : relay_.events) types.push_back(e["type"]);
    return types;
  }
  Relay relay_;
};

TEST_F(CloudTutorStream, RelaysEveryBlockAndAnswersTheWholeReply) {
  sign_in();
  // Three pieces of different length, the last ending in a character outside the basic plane,
  // which takes four bytes in UTF-8. The reply must be their exact sequence.
  tutor({{"streamDeltas", {"你好，", "小", "朋友😀"}}, {"streamPauseMs", 5}});
  const auto answer = qz::cmd::ai_chat_stream(env(), chat_request(), "desk-1");
  ASSERT_TRUE(answer.ok()) << answer.error();
  const json result = answer.value();
  EXPECT_EQ(result["reply"], "你好，小朋友😀");
  EXPECT_EQ(result["request_id"], "stand-in-1");
  EXPECT_EQ(result["tokens_used"], 7);
  EXPECT_EQ(result["fallback"], false);
  // Key order is checked on the value itself, because the plain json copy above has sorted its
  // keys. The compared start ends after tokens_used, as the timing fields that follow are not
  // pinned here.
  EXPECT_EQ(answer.value().dump().rfind(R"({"reply":"你好，小朋友😀","request_id":"stand-in-1","tokens_used":7,)", 0),
            0u);

  // Three pieces must arrive as three events; merging them would give the same reply but fail
  // here.
  EXPECT_EQ(event_types(), (std::vector<std::string>{"meta", "delta", "delta", "delta", "done"}));
  // Every event carries the eleven keys, in the order the page's record lists them.
  const std::vector<std::string> keys = {
      "client_request_id", "type",        "request_id",     "model",      "text",    "reply",
      "message",           "tokens_used", "first_token_ms", "latency_ms", "fallback"};
  for (const auto& e : relay_.events) {
    std::vector<std::string> got;
    for (const auto& [key, value] : e.items()) got.push_back(key);
    EXPECT_EQ(got, keys) << e.dump();
    EXPECT_EQ(e["client_request_id"], "desk-1");
  }
  // Positions follow the list above: 0 is the meta event, 1 to 3 are the pieces, 4 is the end.
  EXPECT_EQ(relay_.events[0]["model"], "stand-in-model");
  EXPECT_EQ(relay_.events[3]["text"], "朋友😀");
  EXPECT_EQ(relay_.events[4]["reply"], "你好，小朋友😀");

  const auto sent = cloud_requests("/api/student/ai/chat/stream").at(0);
  EXPECT_EQ(sent["headers"]["accept"], "text/event-stream");
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");
  EXPECT_EQ(sent["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
  // Plain json sorts its keys, so this says that the body holds course_id and no key that sorts
  // before it. Both client_request_id and course_goal would come first if they were sent.
  EXPECT_EQ(json::parse(sent["body"].get<std::string>()).begin().key(), "course_id");
}

TEST_F(CloudTutorStream, CrlfLineEndsGiveTheSameAnswer) {
  sign_in();
  // With an empty reply in the closing block, the answer below can only come from joining the
  // pieces.
  tutor({{"streamCrlf", true}, {"streamPauseMs", 5}, {"streamDoneReply", ""}});
  const auto answer = qz::cmd::ai_chat_stream(env(), chat_request(), "desk-1");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["reply"], "我们先看看题目。你觉得第一步应该做什么？");
  EXPECT_EQ(event_types().front(), "meta");
  EXPECT_EQ(event_types().back(), "done");
}

TEST_F(CloudTutorStream, EventsReachThePageWhileTheAnswerIsStillArriving) {
  sign_in();
  // The cloud keeps the connection open well after "done": the command can only answer then.
  tutor({{"streamPauseMs", 20}, {"streamHoldAfterDoneMs", 1500}});
  const auto started = std::chrono::steady_clock::now();
  const auto answer = qz::cmd::ai_chat_stream(env(), chat_request(), "desk-1");
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Guards the indexing below, which needs at least a meta event, one piece and the end.
  ASSERT_GE(relay_.events.size(), 3u);
  ASSERT_EQ(relay_.events[1]["type"], "delta");
  const auto first_delta = relay_.at[1];
  const auto done = relay_.at.back();
  EXPECT_EQ(relay_.events.back()["type"], "done");
  // A body read whole would relay everything only at the end, after the hold.
  EXPECT_GE(ended - first_delta, 1000ms)
      << "the first delta came " << std::chrono::duration_cast<std::chrono::milliseconds>(first_delta - started).count()
      << " ms after the start";
  // The hold is 1500 ms and the check asks for 1000 ms, which leaves half a second for a slow
  // machine. The closing event too must be relayed when it arrives, not when the connection
  // closes.
  EXPECT_GE(ended - done, 1000ms);
}

TEST_F(CloudTutorStream, AnErrorBlockFailsTheCommandAfterItIsRelayed) {
  sign_in();
  tutor({{"streamError", "模型繁忙"}, {"streamDeltas", {"一", "二"}}, {"streamPauseMs", 5}});
  EXPECT_EQ(qz::cmd::ai_chat_stream(env(), chat_request(), "desk-1").error(), "模型繁忙");
  // The pieces received before the error stay relayed, and no "done" event follows them.
  EXPECT_EQ(event_types(), (std::vector<std::string>{"meta", "delta", "delta", "error"}));
  EXPECT_EQ(relay_.events.back()["message"], "模型繁忙");
}

TEST_F(CloudTutorStream, FailureTexts) {
  sign_in();
  const std::string sse = "text/event-stream; charset=utf-8";
  // An "error" that is present but not a string blocks "message" here too, and the status with the
  // body is used instead. In an accepted stream, an error block without a message gives the
  // general text, while a reply of one space and a bare [DONE] both count as nothing usable.
  const FailureCase cases[] = {
      // A refusal reads `error`, then `message`, then the status with the body.
      {{{"status", 404}, {"body", R"({"ok":false})"}}, R"(后端返回错误: 404 Not Found - {"ok":false})"},
      {{{"status", 405}, {"body", ""}}, "后端返回错误: 405 Method Not Allowed - "},
      {{{"status", 500}, {"body", R"({"ok":false,"error":"云端故障"})"}}, "云端故障"},
      {{{"status", 500}, {"body", R"({"ok":false,"error":""})"}}, ""},
      {{{"status", 500}, {"body", R"({"error":5,"message":"m"})"}},
       R"(后端返回错误: 500 Internal Server Error - {"error":5,"message":"m"})"},
      {{{"status", 503}, {"body", R"({"ok":false,"message":"稍后再试"})"}}, "稍后再试"},
      {{{"status", 503}, {"body", R"({"message":3})"}}, R"(后端返回错误: 503 Service Unavailable - {"message":3})"},
      {{{"status", 501}, {"body", "<html>Not Implemented</html>"}, {"contentType", "text/html"}},
       "后端返回错误: 501 Not Implemented - <html>Not Implemented</html>"},
      // An accepted stream fails on an "error" block or when nothing usable came.
      {{{"status", 200}, {"contentType", sse}, {"body", "event: error\ndata: {}\n\n"}}, "AI 服务调用失败"},
      {{{"status", 200}, {"contentType", sse}, {"body", "event: done\r\ndata: {\"reply\":\" \"}\r\n\r\n"}},
       kNothingUsable},
      {{{"status", 200}, {"contentType", sse}, {"body", ""}}, kNothingUsable},
      {{{"status", 200}, {"contentType", sse}, {"body", "data: [DONE]\n\n"}}, kNothingUsable},
      {{{"drop", true}}, "网络异常: …"},
  };
  for (const auto& c : cases) {
    answer_with("/api/student/ai/chat/stream", c.fault);
    const auto result = qz::cmd::ai_chat_stream(env(), chat_request(), "desk-1");
    ASSERT_FALSE(result.ok()) << c.fault.dump();
    expect_text(result.error(), c.text, c.fault.dump());
  }
  // The stand-in without a streaming endpoint: a refusal whose text carries 404 for the page's fallback.
  tutor({{"streamUnavailable", true}});
  EXPECT_EQ(qz::cmd::ai_chat_stream(env(), chat_request(), "desk-1").error(),
            R"(后端返回错误: 404 Not Found - {"ok":false})");
}

TEST_F(CloudTutorStream, ABlockThatNeverEndsIsRefusedInsteadOfFillingMemory) {
  sign_in();
  // One complete block, then a data line of 17 MiB with no blank line to end it: 1 MiB more than
  // the limit named in the error text.
  answer_with("/api/student/ai/chat/stream",
              {{"status", 200},
               {"contentType", "text/event-stream"},
               {"body", "event: delta\ndata: {\"text\":\"a\"}\n\ndata: " + std::string(17 * 1024 * 1024, 'x')}});
  EXPECT_EQ(qz::cmd::ai_chat_stream(env(), chat_request(), "desk-3").error(),
            "网络异常: event block larger than 16 MiB");
  // The block finished before the oversized one is still relayed. The refusal itself comes back as
  // the command's error and is not emitted as an event.
  EXPECT_EQ(event_types(), (std::vector<std::string>{"delta"}));
}

TEST_F(CloudTutorStream, AStreamInOneChunkWithMixedSeparatorsIsReadWhole) {
  sign_in();
  // The comment block ": c" must produce no event, and the last block must count although no blank
  // line closes it. 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and
  // 12.5 is not whole, so both numbers are expected as null.
  answer_with("/api/student/ai/chat/stream",
              {{"status", 200},
               {"contentType", "text/event-stream"},
               {"body",
                ": c\n\nevent: delta\r\ndata: {\"text\":\"你\"}\r\n\r\nevent: delta\ndata: {\"text\":\"好\"}\n\n"
                "event: done\ndata: {\"reply\":\"\",\"tokens_used\":9223372036854775808,\"latency_ms\":12.5}"}});
  const auto answer = qz::cmd::ai_chat_stream(env(), chat_request(), "desk-2");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The empty reply is replaced by the joined pieces, "你" and "好". No meta block was sent, so
  // request_id is null; the key is kept rather than left out.
  EXPECT_EQ(
      answer.value().dump(),
      R"({"reply":"你好","request_id":null,"tokens_used":null,"first_token_ms":null,"latency_ms":null,"fallback":false})");
  EXPECT_EQ(event_types(), (std::vector<std::string>{"delta", "delta", "done"}));
  EXPECT_TRUE(relay_.events.back()["tokens_used"].is_null());
}

// ---- speech synthesis --------------------------------------------------------------------------------

TEST_F(CloudTutor, SynthesisSendsEveryValueAndAnswersTheAudioAsBase64) {
  sign_in();
  const auto audio = qz::cmd::speak_tts(env(), " 你好 ", "", "温柔地说", "小穗", "c-1");
  ASSERT_TRUE(audio.ok()) << audio.error();
  const auto bytes = qz::decode_standard_base64(audio.value().get<std::string>());
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // A plain PCM WAV header takes 44 bytes, so a longer result holds sound data as well. This also
  // makes sure that the four bytes read next exist.
  ASSERT_GT(bytes->size(), 44u);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
  const auto sent = cloud_requests("/api/student/tts/speak").at(0);
  // The empty voice is sent as "" rather than left out, and the spaces around the text are kept.
  EXPECT_EQ(sent["body"],
            R"({"text":" 你好 ","voice":"","instruction":"温柔地说","persona":"小穗","course_id":"c-1"})");
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");

  // Whatever a 2xx answer holds is the audio: no envelope is looked at.
  answer_with("/api/student/tts/speak", {{"status", 200}, {"body", R"({"ok":false})"}});
  // The 12 bytes of {"ok":false} become 16 base64 characters without padding. The single byte "A"
  // below needs two padding signs and becomes "QQ==".
  EXPECT_EQ(qz::cmd::speak_tts(env(), "x", "", "", "小穗", "c-1").value(), "eyJvayI6ZmFsc2V9");
  answer_with("/api/student/tts/speak", {{"status", 200}, {"body", "A"}, {"contentType", "audio/mpeg"}});
  EXPECT_EQ(qz::cmd::speak_tts(env(), "x", "", "", "小穗", "c-1").value(), "QQ==");
}

TEST_F(CloudTutor, SynthesisFailuresAreWrapped) {
  sign_in();
  // Put before failures of the request and its answer. The signed-out and blank-text refusals,
  // tested earlier, come without it.
  const std::string wrap = "语音合成服务暂时不可用：";
  // An empty body is a failure even with status 200. A refusal gives its "error" text but not its
  // "message": that row expects the status and the raw body.
  const FailureCase cases[] = {
      {{{"status", 200}, {"body", ""}, {"contentType", "audio/wav"}}, wrap + "TTS 返回空音频"},
      {{{"status", 503}, {"body", R"({"error":"busy"})"}}, wrap + "busy"},
      {{{"status", 503}, {"body", R"({"message":"m"})"}},
       wrap + R"(后端返回错误: 503 Service Unavailable - {"message":"m"})"},
      {{{"status", 500}, {"body", "oops"}, {"contentType", "text/plain"}},
       wrap + "后端返回错误: 500 Internal Server Error - oops"},
      {{{"drop", true}}, wrap + "网络异常: …"},
  };
  for (const auto& c : cases) {
    answer_with("/api/student/tts/speak", c.fault);
    const auto result = qz::cmd::speak_tts(env(), "你好", "", "", "小穗", "c-1");
    ASSERT_FALSE(result.ok()) << c.fault.dump();
    expect_text(result.error(), c.text, c.fault.dump());
  }
  tutor({{"ttsFailStatus", 429}});
  EXPECT_EQ(qz::cmd::speak_tts(env(), "你好", "", "", "小穗", "c-1").error(), wrap + "语音合成繁忙");
}

// ---- speech recognition ------------------------------------------------------------------------------

TEST_F(CloudTutor, RecognitionSendsMegabytesWithoutWaitingForContinue) {
  sign_in();
  // 3,145,728 characters, a multiple of four and so well-formed base64. The size matters because
  // some HTTP clients announce a large body with an Expect header and wait for the server's
  // go-ahead before sending it.
  const std::string b64(3 * 1024 * 1024, 'A');
  const auto text = qz::cmd::transcribe_audio(env(), b64, "audio/wav", "c-1");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "这道题怎么做？");
  const auto sent = cloud_requests("/api/student/asr/transcribe").at(0);
  // An "expect" header would appear in this set and fail the test.
  EXPECT_EQ(header_names(sent), (std::set<std::string>{"host", "authorization", "content-type", "content-length"}));
  const json body = json::parse(sent["body"].get<std::string>());
  // Comparing sizes keeps a failure message down to two numbers instead of two strings of 3 MiB.
  EXPECT_EQ(body["audio_base64"].get<std::string>().size(), b64.size());
  EXPECT_EQ(body["mime_type"], "audio/wav");
  EXPECT_EQ(body["course_id"], "c-1");

  // An empty transcript is a success; a missing or null one is a failure, as the next test shows.
  answer_with("/api/student/asr/transcribe", {{"status", 200}, {"body", R"({"ok":true,"data":{"text":""}})"}});
  EXPECT_EQ(qz::cmd::transcribe_audio(env(), "AA==", "audio/wav", "c-1").value(), "");
}

TEST_F(CloudTutor, RecognitionFailuresAreWrapped) {
  sign_in();
  const std::string wrap = "语音识别服务暂时不可用：";
  // Absent data is named as such, while data of the wrong shape, such as the string "text", is
  // reported as a missing text. "message" is ignored here as in the plain chat, so that row gives
  // the general text.
  const FailureCase cases[] = {
      {{{"status", 200}, {"body", R"({"ok":true})"}}, wrap + "响应缺少 data"},
      {{{"status", 200}, {"body", R"({"ok":true,"data":{}})"}}, wrap + "响应缺少 text"},
      {{{"status", 200}, {"body", R"({"ok":true,"data":"text"})"}}, wrap + "响应缺少 text"},
      {{{"status", 200}, {"body", R"({"ok":true,"data":{"text":null}})"}}, wrap + "响应缺少 text"},
      {{{"status", 200}, {"body", R"({"ok":false,"message":"m"})"}}, wrap + "语音识别失败"},
      {{{"status", 200}, {"body", R"({"ok":false,"error":"听不清"})"}}, wrap + "听不清"},
      {{{"status", 200}, {"body", "nope"}, {"contentType", "text/plain"}}, wrap + "解析响应失败: …"},
      {{{"status", 502}, {"body", R"({"ok":false,"error":"语音识别服务繁忙"})"}}, wrap + "语音识别服务繁忙"},
      {{{"status", 500}, {"body", "oops"}, {"contentType", "text/plain"}},
       wrap + "后端返回错误: 500 Internal Server Error - oops"},
      {{{"drop", true}}, wrap + "网络异常: …"},
  };
  for (const auto& c : cases) {
    answer_with("/api/student/asr/transcribe", c.fault);
    // "AA==" is valid base64 for a single zero byte, so the failure comes from the cloud's answer
    // and not from the input.
    const auto result = qz::cmd::transcribe_audio(env(), "AA==", "audio/wav", "c-1");
    ASSERT_FALSE(result.ok()) << c.fault.dump();
    expect_text(result.error(), c.text, c.fault.dump());
  }
}

}  // namespace
