#pragma once
// The chat request every AI answer starts from, as the page sends it in the argument `req`.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qz {

struct ChatMessage {
  std::string role;  // "user" or "assistant"; passed on unchecked
  std::string content;
};

struct AiChatRequest {
  std::vector<ChatMessage> messages;  // oldest first; the last is the pupil's new message
  std::string persona;
  std::string difficulty;
  std::string subject;
  std::vector<std::string> knowledge_points;  // empty when absent
  std::string course_goal;                    // empty when absent
  std::string course_id;                      // empty when absent; empty counts as not signed in
};

// Read field by field; unknown keys are ignored. Throws JsonReadError (a std::invalid_argument) whose
// what() describes the first field that does not read.
ChatMessage read_chat_message(const nlohmann::json& v);
AiChatRequest read_ai_chat_request(const nlohmann::json& v);

}  // namespace qz
