/*
 * Turns a result without a value into a command's answer, null on success, and words the
 * unknown-command error.
 */
#include "core/command_env.h"

namespace qz {

CommandResult answer_of(const Result<void>& done) {
  if (!done) return fail(done.error());
  return nullptr;
}

std::string command_not_found_text(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

}  // namespace qz
