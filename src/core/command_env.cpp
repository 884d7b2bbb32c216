#include "core/command_env.h"

namespace qz {

std::string command_not_found_text(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

}  // namespace qz
