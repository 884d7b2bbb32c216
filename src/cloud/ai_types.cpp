/*
 * Turns the JSON arguments of a chat command into typed records through the jread helpers, with
 * read_chat_message as the reader for each entry of the message list.
 */
#include "cloud/ai_types.h"

#include "core/args.h"

namespace qz {

ChatMessage read_chat_message(const nlohmann::json& v) {
  jread::object(v, "struct ChatMessage");
  ChatMessage m;
  m.role = jread::required(v, "role", jread::text);
  m.content = jread::required(v, "content", jread::text);
  return m;
}

AiChatRequest read_ai_chat_request(const nlohmann::json& v) {
  jread::object(v, "struct AiChatRequest");
  AiChatRequest r;
  r.messages =
      jread::required(v, "messages", [](const nlohmann::json& m) { return jread::list(m, read_chat_message); });
  r.persona = jread::required(v, "persona", jread::text);
  r.difficulty = jread::required(v, "difficulty", jread::text);
  r.subject = jread::required(v, "subject", jread::text);
  // The last three fields may be left out and then become an empty list or empty text; the four
  // above are read as required.
  r.knowledge_points = jread::with_default(
      v, "knowledge_points", [](const nlohmann::json& k) { return jread::list(k, jread::text); },
      std::vector<std::string>{});
  r.course_goal = jread::with_default(v, "course_goal", jread::text, std::string{});
  r.course_id = jread::with_default(v, "course_id", jread::text, std::string{});
  return r;
}

}  // namespace qz
