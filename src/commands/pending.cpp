// Commands registered with their full argument reading whose bodies have not landed yet: none any more.
// A command registered ahead of its body answers "该功能尚未提供" from a function here, and its name is listed below.
#include "commands/commands.h"

namespace qz {

const std::vector<std::string>& pending_commands() {
  static const std::vector<std::string> names;
  return names;
}

}  // namespace qz
