#pragma once
// The streamed chat answer: the cloud sends an event stream of "meta", "delta", "done" and "error"
// blocks; each block the page acts on is relayed to it as one AiChatStreamEvent while the stream is
// still being read, and the command finally answers with the whole reply (AiChatResponse).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/event_stream.h"
#include "core/result.h"

namespace qz {

// The payload of the page event "qz-ai-chat-stream". A value the block did not carry is empty.
struct AiChatStreamEvent {
  std::string client_request_id;  // the id the page gave the command
  std::string type;               // the block's type ("message" when it names none)
  std::optional<std::string> request_id;
  std::optional<std::string> model;
  std::optional<std::string> text;
  std::optional<std::string> reply;
  std::optional<std::string> message;
  std::optional<std::int64_t> tokens_used;
  std::optional<std::int64_t> first_token_ms;
  std::optional<std::int64_t> latency_ms;
  std::optional<bool> fallback;
};

// All eleven keys in their fixed order, null for an empty value.
nlohmann::ordered_json to_json(const AiChatStreamEvent& event);

// The answer of the streamed chat.
struct AiChatResponse {
  std::string reply;  // never blank
  std::optional<std::string> request_id;
  std::optional<std::int64_t> tokens_used;
  std::optional<std::int64_t> first_token_ms;
  std::optional<std::int64_t> latency_ms;
  bool fallback = false;
};

// All six keys in their fixed order.
nlohmann::ordered_json to_json(const AiChatResponse& response);

namespace cloud {

inline constexpr std::string_view kStreamFailedText = "AI 服务调用失败";
inline constexpr std::string_view kNothingUsableText = "AI 暂未返回有效内容，请再说一遍";

// A JSON integer that fits a signed 64-bit value; anything else (a fraction, a larger number, another
// kind of value) is empty. The JSON reader keeps integers above 2^63 - 1 as unsigned, which a plain
// signed read would wrap into negative numbers.
std::optional<std::int64_t> signed_integer(const nlohmann::json& value);

// The text only when it is not blank (Unicode white space only).
std::optional<std::string> non_blank(std::optional<std::string> text);

// One block of the stream (already decoded, "\n" line ends) as an event of the given call, or nothing
// for a block without data, with blank or "[DONE]" data, or with data that is not JSON.
std::optional<AiChatStreamEvent> parse_sse_block(const std::string& client_request_id, std::string_view block);

// The reading of one streamed answer, fed piece by piece with the body as it arrives. Every event the
// page is to see goes to `emit` at once, in order.
class ChatStreamReader {
 public:
  using Emit = std::function<void(const AiChatStreamEvent&)>;
  ChatStreamReader(std::string client_request_id, Emit emit);

  // Takes the next piece of the body. False once an "error" block has failed the answer: the rest of
  // the stream is not to be read.
  bool push(std::string_view bytes);

  // The body ended: reads what is left as the last block, then gives the answer or its failure.
  Result<AiChatResponse> finish();

  // Bytes of a block still waiting for its end.
  std::size_t pending() const { return cutter_.pending(); }

 private:
  void act(const AiChatStreamEvent& event, bool last_block);

  std::string client_request_id_;
  Emit emit_;
  EventBlockCutter cutter_;
  std::string accumulated_;
  std::optional<AiChatResponse> final_;
  std::optional<std::string> failure_;  // set by an "error" block
};

}  // namespace cloud
}  // namespace qz
