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
      "analyze_whiteboard",
  };
  return names;
}

namespace cmd {

CommandResult analyze_whiteboard(const CommandEnv&, const WhiteboardAnalysisRequest&) { return pending(); }

}  // namespace cmd
}  // namespace qz
