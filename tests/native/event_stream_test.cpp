// The streamed chat's reading without a network: the block cutter and the whole reader give the same
// result for every way of cutting one body into two pieces (inside a multi-byte character and inside
// "\r\n\r\n" included), block reading, the 64-bit counter rule and what each kind of block does.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/chat_stream.h"
#include "core/event_stream.h"

namespace {

using nlohmann::json;

// The UTF-8 bytes of U+FFFD, the replacement character that the decoder puts in place of
// ill-formed input.
constexpr char kFffd[] = "\xEF\xBF\xBD";

// Blocks of every kind of ending: "\r\n\r\n", "\n\n", "\r\n\n", 你 and 😀 in the payloads, an ill-formed
// byte, a default-typed block in the middle, a "done" before the last delta, and a last block without
// a separator.
const std::string kBody =
    ": hello \xFF\r\n\r\n"
    "event: meta\r\ndata: {\"request_id\":\"r-1\",\"model\":\"m\"}\r\n\r\n"
    "event: delta\ndata: {\"request_id\":\"r-1\",\"text\":\"你\"}\n\n"
    "event: delta\r\ndata: {\"text\":\"😀\"}\r\n\n"
    "data: {\"text\":\"not relayed\"}\n\n"
    "event: done\ndata: {\"reply\":\"\",\"tokens_used\":9223372036854775808,\"latency_ms\":5}\r\n\r\n"
    "event: delta\ndata: {\"text\":\"好\"}";

// What push() must cut from kBody. Inside a block "\r\n" has become "\n". The 😀 block ends in
// "\r\n\n", where "\n\n" is the separator found, so the "\r" before it belongs to the block and
// stays.
const std::vector<std::string> kBlocks = {
    std::string(": hello ") + kFffd,
    "event: meta\ndata: {\"request_id\":\"r-1\",\"model\":\"m\"}",
    "event: delta\ndata: {\"request_id\":\"r-1\",\"text\":\"你\"}",
    "event: delta\ndata: {\"text\":\"😀\"}\r",
    "data: {\"text\":\"not relayed\"}",
    "event: done\ndata: {\"reply\":\"\",\"tokens_used\":9223372036854775808,\"latency_ms\":5}",
};
// No separator follows this block, so only finish() can hand it out.
const std::string kLastBlock = "event: delta\ndata: {\"text\":\"好\"}";

// Feeds the pieces in order to one cutter. The "last: " prefix keeps what finish() returned apart
// from what push() returned, so a block that comes out at the wrong stage fails the comparison.
std::vector<std::string> cut(const std::vector<std::string>& pieces) {
  qz::EventBlockCutter cutter;
  std::vector<std::string> blocks;
  for (const auto& piece : pieces)
    for (auto& b : cutter.push(piece)) blocks.push_back(std::move(b));
  if (auto last = cutter.finish()) blocks.push_back("last: " + *last);
  return blocks;
}

// The uncut body is checked first, so a later failure points at the split and not at the expected
// list. The loop includes both ends, where one of the two pieces is empty.
TEST(EventBlockCutter, EverySplitOfTheBodyGivesTheSameBlocks) {
  std::vector<std::string> expected = kBlocks;
  expected.push_back("last: " + kLastBlock);
  ASSERT_EQ(cut({kBody}), expected);
  for (std::size_t at = 0; at <= kBody.size(); ++at)
    ASSERT_EQ(cut({kBody.substr(0, at), kBody.substr(at)}), expected) << "split at byte " << at;
  // One byte per push is the hardest case: each separator and each multi-byte character arrives in
  // parts, so the cutter has to keep state over many calls.
  std::vector<std::string> bytes;
  for (char c : kBody) bytes.emplace_back(1, c);
  EXPECT_EQ(cut(bytes), expected);
}

TEST(EventBlockCutter, TheFirstSeparatorInTheBufferEndsTheBlock) {
  // The earliest separator wins, whichever kind it is. Looking for "\n\n" first in the whole
  // buffer would give "a\r\n\r\nb" as one block.
  EXPECT_EQ(cut({"a\r\n\r\nb\n\nc\n\n"}), (std::vector<std::string>{"a", "b", "c"}));
  // The mirror case: looking for "\r\n\r\n" first would give "a\n\nb" as one block.
  EXPECT_EQ(cut({"a\n\nb\r\n\r\n"}), (std::vector<std::string>{"a", "b"}));
  // Four line feeds are two separators, and the empty blocks before them are reported, not
  // dropped.
  EXPECT_EQ(cut({"\n\n\n\n"}), (std::vector<std::string>{"", ""}));
  // Three of the four separator bytes end nothing. At the end "\r\n" becomes "\n" and the lone
  // "\r" is kept.
  EXPECT_EQ(cut({"a\r\n\r"}), (std::vector<std::string>{"last: a\n\r"}));
  // With nothing buffered, finish() returns no block instead of an empty one.
  EXPECT_EQ(cut({""}), (std::vector<std::string>{}));
}

// A truncated but well-begun sequence gives one replacement, while bytes that cannot begin or
// continue a character give one each. "\xE4\xBD" is the start of 你, hence one; after "\xED" the
// byte "\xA0" is not allowed, hence three for the surrogate. The literals are split before "b" and
// "A" because a hex escape would swallow those letters as digits.
TEST(EventBlockCutter, DecodesIllFormedBytesAsReplacementCharacters) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"a\xFF"
       "b",
       std::string("a") + kFffd + "b"},
      {"\xE4\xBD"
       "A",
       std::string(kFffd) + "A"},                                        // a cut-off character is one replacement
      {"\xED\xA0\x80", std::string(kFffd) + kFffd + kFffd},              // an encoded surrogate
      {"\xF4\x90\x80\x80", std::string(kFffd) + kFffd + kFffd + kFffd},  // beyond U+10FFFF
      {"\xC0\xAF", std::string(kFffd) + kFffd},                          // overlong
      {"你😀", "你😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::decode_utf8_lossy(c.bytes), c.text) << c.bytes;
}

// Parses one block under the fixed id "c-9". Conversion to plain json sorts the keys, so
// comparisons here do not depend on member order.
std::optional<json> block(std::string_view text) {
  auto event = qz::cloud::parse_sse_block("c-9", text);
  if (!event) return std::nullopt;
  return json(qz::to_json(*event));
}

TEST(ParseSseBlock, BlocksWithoutAUsablePayloadYieldNothing) {
  for (const char* text :
       {"", ": one\n: two", "event: delta", "data: [DONE]", "data:   [DONE]  ", "data:", "data:   ", "data: not json",
        "data: 1\ndata: 2", "data: {\"a\":1} trailing", "data {\"a\":1}", "id: 7\nretry: 10"})
    EXPECT_FALSE(block(text).has_value()) << text;
}

// The last event line wins and blanks around its value are trimmed. Data lines are joined across
// comments and other fields before the JSON is read. A member of the wrong type counts as absent,
// and a payload that is valid JSON but no object still yields an event with just its type.
TEST(ParseSseBlock, ReadsTypeDataLinesAndPayloadKeys) {
  struct Case {
    std::string text;
    json fields;  // expected members besides client_request_id
  } cases[] = {
      {"data: {\"text\":\"a\"}", {{"type", "message"}, {"text", "a"}}},
      {"event:  delta \t\nevent: meta  \ndata:{\"model\":\"m\"}", {{"type", "meta"}, {"model", "m"}}},
      {"event: delta\r\nid: 3\ndata\ndata: {\"text\":\r\n: comment\ndata:\t \"x\"}  ",
       {{"type", "delta"}, {"text", "x"}}},
      {"event: delta\ndata: {\"text\":\"a\xEF\xBF\xBD"
       "b\"}",
       {{"type", "delta"},
        {"text",
         "a\xEF\xBF\xBD"
         "b"}}},
      {"event: done\ndata: {\"request_id\":\"r\",\"reply\":\"R\",\"message\":\"M\",\"fallback\":true,"
       "\"first_token_ms\":-1,\"latency_ms\":0}",
       {{"type", "done"},
        {"request_id", "r"},
        {"reply", "R"},
        {"message", "M"},
        {"fallback", true},
        {"first_token_ms", -1},
        {"latency_ms", 0}}},
      {"event: done\ndata: {\"request_id\":5,\"text\":null,\"fallback\":\"true\",\"model\":[\"m\"]}",
       {{"type", "done"}}},
      {"event: delta\ndata: [\"not an object\"]", {{"type", "delta"}}},
      {"event: odd\ndata: \"text\"", {{"type", "odd"}}},
  };
  for (const auto& c : cases) {
    const auto got = block(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    // Starting from all eleven keys as null makes a case also prove that the members it does not
    // list stayed unset.
    json expected = {{"client_request_id", "c-9"}, {"type", nullptr},        {"request_id", nullptr},
                     {"model", nullptr},           {"text", nullptr},        {"reply", nullptr},
                     {"message", nullptr},         {"tokens_used", nullptr}, {"first_token_ms", nullptr},
                     {"latency_ms", nullptr},      {"fallback", nullptr}};
    expected.update(c.fields);
    EXPECT_EQ(*got, expected) << c.text;
  }
}

// A value that breaks the rule leaves its counter null but does not cost the event. The form
// counts as well as the size: 5.0 and 1e3 are whole numbers, yet JSON reads them as floating
// point. 18446744073709551615 still fits an unsigned 64-bit integer, and one more no longer does.
TEST(ParseSseBlock, CountersAreIntegersThatFitSigned64Bits) {
  struct Case {
    const char* value;
    json expected;
  } cases[] = {
      {"5", 5},
      {"-1", -1},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", nullptr},  // 2^63: the JSON reader keeps it unsigned
      {"18446744073709551615", nullptr},
      {"18446744073709551616", nullptr},
      {"12.5", nullptr},
      {"5.0", nullptr},
      {"1e3", nullptr},
      {"\"5\"", nullptr},
      {"true", nullptr},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    for (const char* key : {"tokens_used", "first_token_ms", "latency_ms"}) {
      const auto got = block(std::string("event: done\ndata: {\"") + key + "\":" + c.value + "}");
      ASSERT_TRUE(got.has_value()) << key << " " << c.value;
      // The const operator[] of the JSON library requires the key to exist; this works because
      // to_json writes unset members as null instead of leaving them out.
      EXPECT_EQ((*got)[key], c.expected) << key << " " << c.value;
    }
  }
}

// Comparing the dumped text, not the JSON values, is what makes the key order part of the check.
TEST(ChatStreamEvent, CarriesAllElevenKeysInTheirOrder) {
  qz::AiChatStreamEvent e;
  e.client_request_id = "c";
  e.type = "delta";
  e.text = "t";
  e.tokens_used = 3;
  EXPECT_EQ(qz::to_json(e).dump(),
            R"({"client_request_id":"c","type":"delta","request_id":null,"model":null,"text":"t","reply":null,)"
            R"("message":null,"tokens_used":3,"first_token_ms":null,"latency_ms":null,"fallback":null})");
  // Unlike the event, whose unset fallback is null, a fresh response says false.
  qz::AiChatResponse r;
  r.reply = "r";
  EXPECT_EQ(qz::to_json(r).dump(),
            R"({"reply":"r","request_id":null,"tokens_used":null,"first_token_ms":null,"latency_ms":null,)"
            R"("fallback":false})");
}

// All that a caller can observe of one stream, in a form that can be compared and printed.
struct Outcome {
  std::vector<std::string> events;  // "type text" of each relayed event
  std::string answer;               // the answer as JSON, or "fail: " and the text
};

// Runs a whole stream as a caller would: push until the reader declines more, then finish() once,
// also after an early stop. Events can still be relayed during finish(), so the outcome is
// complete only after it.
Outcome read_stream(const std::vector<std::string>& pieces) {
  Outcome out;
  qz::cloud::ChatStreamReader reader("c-1", [&](const qz::AiChatStreamEvent& e) {
    EXPECT_EQ(e.client_request_id, "c-1");
    // "-" marks an event without text, which keeps it distinct from an empty text: "delta -"
    // against "delta ".
    out.events.push_back(e.type + " " + e.text.value_or("-"));
  });
  bool reading = true;
  for (const auto& piece : pieces) {
    reading = reader.push(piece);
    if (!reading) break;
  }
  const auto answer = reader.finish();
  out.answer = answer ? qz::to_json(*answer).dump() : "fail: " + answer.error();
  return out;
}

// This and PrintTo stand in the namespace of Outcome because googletest finds them by
// argument-dependent lookup. Without PrintTo a failure would show raw bytes.
bool operator==(const Outcome& a, const Outcome& b) { return a.events == b.events && a.answer == b.answer; }
void PrintTo(const Outcome& o, std::ostream* os) {
  for (const auto& e : o.events) *os << "[" << e << "] ";
  *os << o.answer;
}

TEST(ChatStreamReader, EverySplitOfTheBodyRelaysTheSameEventsAndAnswer) {
  // The "done" reply is blank, so the answer is the deltas up to it; the later delta and the unterminated
  // last block are still relayed, the default-typed block in the middle is not.
  const Outcome expected{
      {"meta -", "delta 你", "delta 😀", "done -", "delta 好"},
      R"({"reply":"你😀","request_id":null,"tokens_used":null,"first_token_ms":null,"latency_ms":5,"fallback":false})"};
  // The answer's request_id is null although the meta block carries "r-1": it is taken from the
  // done block, which has none here. That block's tokens_used is 2^63, one too large, so it is
  // null while latency_ms 5 survives.
  ASSERT_EQ(read_stream({kBody}), expected);
  for (std::size_t at = 0; at <= kBody.size(); ++at)
    ASSERT_EQ(read_stream({kBody.substr(0, at), kBody.substr(at)}), expected) << "split at byte " << at;
}

TEST(ChatStreamReader, EachKindOfBlockDoesItsPart) {
  const std::string meta = "event: meta\ndata: {\"request_id\":\"r\",\"model\":\"m\"}\n\n";
  // The text goes into the JSON unescaped, so callers must pass text without quotes, backslashes
  // or control characters; the same holds for done below.
  auto delta = [](const std::string& t) { return "event: delta\ndata: {\"text\":\"" + t + "\"}\n\n"; };
  auto done = [](const std::string& reply) {
    return "event: done\ndata: {\"request_id\":\"r\",\"reply\":\"" + reply +
           "\",\"tokens_used\":7,\"first_token_ms\":1,\"latency_ms\":2,\"fallback\":true}\n\n";
  };
  const std::string deltas = delta("一") + delta("二") + delta("三");
  // The shared tail of the expected answers, closing brace included; a case puts its reply in
  // front.
  const std::string counters = R"("request_id":"r","tokens_used":7,"first_token_ms":1,"latency_ms":2,"fallback":true})";
  // A default-typed block is relayed only as the unterminated last one, and even then adds nothing
  // to the answer. An error without a message gets a standard text, but an empty message is kept,
  // giving "fail: " alone. An error with no separator after it takes effect in finish(). In "blank
  // deltas" the event "delta  " has two spaces, the second being the text itself.
  struct Case {
    std::string name, body, answer;
    std::vector<std::string> events;
  } cases[] = {
      {"empty done reply",
       meta + deltas + done(""),
       R"({"reply":"一二三",)" + counters,
       {"meta -", "delta 一", "delta 二", "delta 三", "done -"}},
      {"blank done reply",
       meta + deltas + done("  "),
       R"({"reply":"一二三",)" + counters,
       {"meta -", "delta 一", "delta 二", "delta 三", "done -"}},
      {"own done reply",
       meta + deltas + done("别的"),
       R"({"reply":"别的",)" + counters,
       {"meta -", "delta 一", "delta 二", "delta 三", "done -"}},
      {"a later done replaces",
       done("先") + delta("x") + done("后"),
       R"({"reply":"后",)" + counters,
       {"done -", "delta x", "done -"}},
      {"deltas only",
       deltas,
       R"({"reply":"一二三","request_id":null,"tokens_used":null,"first_token_ms":null,"latency_ms":null,"fallback":false})",
       {"delta 一", "delta 二", "delta 三"}},
      {"error without message",
       delta("一") + "event: error\ndata: {}\n\n" + delta("不读"),
       "fail: AI 服务调用失败",
       {"delta 一", "error -"}},
      {"error with empty message", "event: error\ndata: {\"message\":\"\"}\n\n" + done("x"), "fail: ", {"error -"}},
      {"error with message", "event: error\ndata: {\"message\":\"额度已用完\"}", "fail: 额度已用完", {"error -"}},
      {"blank done alone", done(" "), "fail: AI 暂未返回有效内容，请再说一遍", {"done -"}},
      {"blank deltas", delta(" ") + delta(""), "fail: AI 暂未返回有效内容，请再说一遍", {"delta  ", "delta "}},
      {"nothing", "", "fail: AI 暂未返回有效内容，请再说一遍", {}},
      {"default type at the end",
       delta("a") + "data: {\"text\":\"m\"}",
       R"({"reply":"a",)" +
           std::string(
               R"("request_id":null,"tokens_used":null,"first_token_ms":null,"latency_ms":null,"fallback":false})"),
       {"delta a", "message m"}},
      {"unknown type in the middle",
       "event: ping\ndata: {}\n\n" + delta("a"),
       R"({"reply":"a","request_id":null,"tokens_used":null,"first_token_ms":null,"latency_ms":null,"fallback":false})",
       {"delta a"}},
      {"done marker and comments",
       ": keep-alive\n\n" + delta("a") + "data: [DONE]\n\n",
       R"({"reply":"a","request_id":null,"tokens_used":null,"first_token_ms":null,"latency_ms":null,"fallback":false})",
       {"delta a"}},
  };
  for (const auto& c : cases) {
    const Outcome got = read_stream({c.body});
    EXPECT_EQ(got.events, c.events) << c.name;
    EXPECT_EQ(got.answer, c.answer) << c.name;
  }
}

// push() returns false from the error block on, even when more blocks follow in the same piece,
// and stays false. The later done block with reply "r" does not turn the failure into an answer:
// finish() still reports "m".
TEST(ChatStreamReader, StopsReadingAtTheErrorBlock) {
  qz::cloud::ChatStreamReader reader("c", [](const qz::AiChatStreamEvent&) {});
  EXPECT_TRUE(reader.push("event: delta\ndata: {\"text\":\"a\"}\n\n"));
  EXPECT_FALSE(reader.push("event: error\ndata: {\"message\":\"m\"}\n\nevent: delta\ndata: {\"text\":\"b\"}\n\n"));
  EXPECT_FALSE(reader.push("event: done\ndata: {\"reply\":\"r\"}\n\n"));
  EXPECT_EQ(reader.finish().error(), "m");
}

}  // namespace
