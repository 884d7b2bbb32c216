// Reading the settings record strictly and writing it in the file's key order.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/settings.h"

namespace {

// A complete, readable record; cases below replace one piece of it.
const std::string kAi = R"("ai":{"provider":"openai","api_key":"","base_url":"https://api.example/v1","model":"m",)"
                        R"("temperature":0.7,"max_tokens":800,"timeout_secs":30})";

// The tail is spliced in right after "model":"m", still inside the "ai" object, so it must start
// with a comma. The closing "}}" ends "ai" and then the record: `,"max_tokens":-1` becomes
// `{"ai":{...,"model":"m","max_tokens":-1}}`.
std::string with_ai(const std::string& ai_tail) {
  return R"({"ai":{"provider":"openai","api_key":"","base_url":"https://api.example/v1","model":"m")" + ai_tail + "}}";
}

TEST(SettingsJson, RefusesEveryDeviation) {
  // Each text departs from a readable record in one way, so a failure points at one rule. 800.0
  // and 8e2 equal 800 but are not written as integers; 4294967296 is 2^32, one past 32 unsigned
  // bits, and 18446744073709551616 is 2^64.
  const std::string cases[] = {
      R"({"ai":{"provider":"openai","api_key":"","base_url":"u"}})",  // model missing
      with_ai(R"(,"max_tokens":800.0)"),
      with_ai(R"(,"max_tokens":8e2)"),
      with_ai(R"(,"max_tokens":-1)"),
      with_ai(R"(,"max_tokens":4294967296)"),
      with_ai(R"(,"timeout_secs":-3)"),
      with_ai(R"(,"timeout_secs":1.5)"),
      with_ai(R"(,"timeout_secs":18446744073709551616)"),
      with_ai(R"(,"temperature":"0.7")"),
      with_ai(R"(,"model":"twice")"),  // duplicate key
      "{" + kAi + R"(,"backend":{"base_url":"https://x","token":null}})",
      "{" + kAi + R"(,"backend":{"token":"t"}})",
      "{" + kAi + R"(,"student":{"student_id":"1","login_name":"a","nickname":"n"}})",
      "{" + kAi + R"(,"student":{"student_id":1,"login_name":"a","nickname":"n","grade":"3"}})",
      "{" + kAi + R"(,"speech":[]})",
      "{" + kAi + "," + kAi + "}",  // duplicate at the top
      R"({"speech":null})",
      "[]",
      "{" + kAi,
  };
  for (const auto& text : cases) {
    EXPECT_THROW(qz::settings_from_text(text), std::invalid_argument) << text;
  }
}

TEST(SettingsJson, AcceptsOptionalPartsAndWholeTemperature) {
  // 4294967295 is the largest 32-bit unsigned value, the accepted neighbour of the refused
  // 4294967296. The unknown key sits inside "ai" and is ignored.
  auto s = qz::settings_from_text(with_ai(R"(,"temperature":1,"max_tokens":4294967295,"unknown":{"x":[1,1]})") + "");
  EXPECT_EQ(s.ai.temperature, 1.0f);
  EXPECT_EQ(s.ai.max_tokens, 4294967295u);
  EXPECT_FALSE(s.ai.timeout_secs.has_value());
  EXPECT_FALSE(s.speech || s.stt || s.student || s.backend);

  // A null part counts as absent, and a backend without a token reads as an empty one, although an
  // explicit null token is refused above.
  auto t = qz::settings_from_text("{" + kAi + R"(,"speech":null,"backend":{"base_url":"b"},"extra":1})");
  ASSERT_TRUE(t.backend.has_value());
  EXPECT_EQ(t.backend->token, "");
  EXPECT_FALSE(t.speech.has_value());
}

TEST(SettingsJson, WritesKeysInFileOrderWithShortFloat) {
  // Backend comes before student here and the student's keys are reversed, so the expected text
  // can't come from echoing the input order.
  auto s = qz::settings_from_text("{" + kAi +
                                  R"(,"backend":{"token":"tok","base_url":"b"},)"
                                  R"("student":{"grade":"3","nickname":"小明","login_name":"a","student_id":"1"}})");
  EXPECT_EQ(qz::settings_to_json(s).dump(),
            R"({"ai":{"provider":"openai","api_key":"","base_url":"https://api.example/v1","model":"m",)"
            R"("temperature":0.7,"max_tokens":800,"timeout_secs":30},"speech":null,"stt":null,)"
            R"("student":{"student_id":"1","login_name":"a","nickname":"小明","grade":"3"},)"
            R"("backend":{"base_url":"b","token":"tok"}})");
  // Round trip through the writer gives the same record.
  auto again = qz::settings_from_json(nlohmann::json::parse(qz::settings_to_json(s).dump()));
  EXPECT_EQ(qz::settings_to_json(again), qz::settings_to_json(s));
}

}  // namespace
