/*
 * Reads a chat answer that arrives as server-sent events and builds the final reply from it.
 * ChatStreamReader::push feeds raw bytes to the cutter, parse_sse_block turns each finished block
 * into an event, and act updates the reader's state and passes the event to the emit callback.
 * finish must come last: it handles an unterminated block and then picks the result from the
 * recorded failure, the "done" event or the collected deltas. The to_json functions write events
 * and results for the receiver.
 */
#include "cloud/chat_stream.h"

#include <limits>
#include <utility>
#include <vector>

#include "cloud/call.h"
#include "core/text_util.h"

namespace qz {

namespace {

// An empty optional becomes JSON null, so its key stays in the written object.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

// Length of the UTF-8 sequence a lead byte starts (1 for a byte that starts none).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Unicode white space removed from the start or the end; blocks are valid UTF-8 once decoded.
std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    // The length is capped at what is left, so a sequence cut off at the end cannot reach past the
    // view.
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(s.front())), s.size());
    if (!is_blank(s.substr(0, n))) break;
    s.remove_prefix(n);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to the lead byte, so that a character such
    // as U+3000 (E3 80 80) reaches is_blank whole.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_blank(s.substr(start))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// A value of another type counts as missing, so one odd field does not cost the whole event.
std::optional<std::string> text_at(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integer_at(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  return cloud::signed_integer(*it);
}

}  // namespace

nlohmann::ordered_json to_json(const AiChatStreamEvent& e) {
  nlohmann::ordered_json j;
  j["client_request_id"] = e.client_request_id;
  j["type"] = e.type;
  j["request_id"] = or_null(e.request_id);
  j["model"] = or_null(e.model);
  j["text"] = or_null(e.text);
  j["reply"] = or_null(e.reply);
  j["message"] = or_null(e.message);
  j["tokens_used"] = or_null(e.tokens_used);
  j["first_token_ms"] = or_null(e.first_token_ms);
  j["latency_ms"] = or_null(e.latency_ms);
  j["fallback"] = or_null(e.fallback);
  return j;
}

nlohmann::ordered_json to_json(const AiChatResponse& r) {
  nlohmann::ordered_json j;
  j["reply"] = r.reply;
  j["request_id"] = or_null(r.request_id);
  j["tokens_used"] = or_null(r.tokens_used);
  j["first_token_ms"] = or_null(r.first_token_ms);
  j["latency_ms"] = or_null(r.latency_ms);
  j["fallback"] = r.fallback;
  return j;
}

namespace cloud {

// The library also counts unsigned values as integers, so they are tested first:
// 9223372036854775808 is one too large and gives nothing instead of wrapping to a negative number.
// Floating-point values such as 1.0 give nothing either.
std::optional<std::int64_t> signed_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

// Gives nothing for a block without data, for blank data, for the "[DONE]" mark and for data that
// is not JSON; the reader passes over such blocks without failing.
std::optional<AiChatStreamEvent> parse_sse_block(const std::string& client_request_id, std::string_view block) {
  // The type of a block without an "event:" line. act does not know it, so such an event is
  // dropped unless it comes from the last, unterminated block.
  std::string type = "message";
  std::vector<std::string_view> data;
  while (!block.empty()) {
    const auto end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_end(line);
    if (line.empty() || line.front() == ':') continue;
    if (line.starts_with("event:")) {
      type = std::string(trim(line.substr(6)));
    } else if (line.starts_with("data:")) {
      data.push_back(trim_start(line.substr(5)));
    }
  }
  if (data.empty()) return std::nullopt;
  std::string joined;
  // Several data lines form one payload, joined by line breaks: "data: {" and "data: }" give "{",
  // a break and "}", which parses as an empty object.
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += data[i];
  }
  const std::string_view trimmed = trim(joined);
  if (trimmed.empty() || trimmed == "[DONE]") return std::nullopt;
  auto payload = parse_json(joined);
  if (!payload) return std::nullopt;

  AiChatStreamEvent event;
  event.client_request_id = client_request_id;
  event.type = std::move(type);
  // JSON that is not an object, such as a bare number, still yields an event, with the id and type
  // alone.
  if (!payload->is_object()) return event;
  const nlohmann::json& p = *payload;
  event.request_id = text_at(p, "request_id");
  event.model = text_at(p, "model");
  event.text = text_at(p, "text");
  event.reply = text_at(p, "reply");
  event.message = text_at(p, "message");
  event.tokens_used = integer_at(p, "tokens_used");
  event.first_token_ms = integer_at(p, "first_token_ms");
  event.latency_ms = integer_at(p, "latency_ms");
  if (const auto it = p.find("fallback"); it != p.end() && it->is_boolean()) event.fallback = it->get<bool>();
  return event;
}

ChatStreamReader::ChatStreamReader(std::string client_request_id, Emit emit)
    : client_request_id_(std::move(client_request_id)), emit_(std::move(emit)) {}

// Returns false once an "error" event was seen, and on every later call; blocks after it in the
// same piece are not handled.
bool ChatStreamReader::push(std::string_view bytes) {
  if (failure_) return false;
  for (const std::string& block : cutter_.push(bytes)) {
    if (auto event = parse_sse_block(client_request_id_, block)) act(*event, false);
    if (failure_) return false;
  }
  return true;
}

void ChatStreamReader::act(const AiChatStreamEvent& event, bool last_block) {
  const std::string& type = event.type;
  const bool known = type == "meta" || type == "delta" || type == "done" || type == "error";
  // Blocks of another type are passed over, except the unterminated block at the very end.
  if (!known && !last_block) return;
  if (type == "delta" && event.text) accumulated_ += *event.text;
  if (type == "done") {
    AiChatResponse result;
    // A blank or missing reply falls back to the deltas so far: "Hel" and "lo" followed by an
    // empty "done" give "Hello".
    result.reply = non_blank(event.reply).value_or(accumulated_);
    result.request_id = event.request_id;
    result.tokens_used = event.tokens_used;
    result.first_token_ms = event.first_token_ms;
    result.latency_ms = event.latency_ms;
    result.fallback = event.fallback.value_or(false);
    final_ = std::move(result);  // a later "done" replaces an earlier one; reading goes on
  }
  // The event goes out before the failure is recorded, so the receiver also sees the "error" event
  // itself.
  emit_(event);
  if (type == "error") failure_ = event.message.value_or(std::string(kStreamFailedText));
}

// A failure outranks any reply, even one from an earlier "done". Without a usable "done", the
// collected deltas become the reply, with no request id, token count or timings.
Result<AiChatResponse> ChatStreamReader::finish() {
  if (!failure_) {
    if (auto block = cutter_.finish()) {
      if (auto event = parse_sse_block(client_request_id_, *block)) act(*event, true);
    }
  }
  if (failure_) return fail(*failure_);
  if (final_ && !is_blank(final_->reply)) return *final_;
  if (!is_blank(accumulated_)) {
    AiChatResponse result;
    result.reply = accumulated_;
    return result;
  }
  return fail(std::string(kNothingUsableText));
}

}  // namespace cloud
}  // namespace qz
