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
      "convert_office_document",
  };
  return names;
}

namespace cmd {

CommandResult convert_office_document(const CommandEnv&, const std::string&, const std::string&, const std::string&) {
  return pending();
}

}  // namespace cmd
}  // namespace qz
