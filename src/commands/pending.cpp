// Commands registered with their full argument reading whose bodies have not landed yet.
// A body that lands removes its function here and its name from the list below.
#include "commands/commands.h"

namespace qz {

namespace {
const char kPendingText[] = "该功能尚未提供";
CommandResult pending() { return fail(kPendingText); }
}  // namespace

const std::vector<std::string>& pending_commands() {
  static const std::vector<std::string> names = {
      "ai_chat",
      "ai_chat_stream",
      "speak_tts",
      "transcribe_audio",
      "translate_student",
      "analyze_whiteboard",
      "convert_office_document",
  };
  return names;
}

namespace cmd {

CommandResult ai_chat(const CommandEnv&, const AiChatRequest&) { return pending(); }
CommandResult ai_chat_stream(const CommandEnv&, const AiChatRequest&, const std::string&) { return pending(); }
CommandResult speak_tts(const CommandEnv&, const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&) {
  return pending();
}
CommandResult transcribe_audio(const CommandEnv&, const std::string&, const std::string&, const std::string&) {
  return pending();
}
CommandResult translate_student(const CommandEnv&, const std::string&, const std::string&) { return pending(); }
CommandResult analyze_whiteboard(const CommandEnv&, const WhiteboardAnalysisRequest&) { return pending(); }
CommandResult convert_office_document(const CommandEnv&, const std::string&, const std::string&, const std::string&) {
  return pending();
}

}  // namespace cmd
}  // namespace qz
