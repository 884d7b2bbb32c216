#pragma once
// The shell's own commands that the page may reach (the event facility and the URL opener), behind
// the permission list. Every name with a "|" is a shell command; the program's own commands never are.
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/permissions.h"
#include "core/command_env.h"
#include "platform/event_queue.h"
#include "platform/opener.h"

namespace qz {

inline bool is_shell_command(std::string_view name) { return name.find('|') != std::string_view::npos; }

class ShellCommands {
 public:
  ShellCommands(const PermissionList& acl, ListenerRegistry& listeners, const Opener& opener,
                std::string_view window_label);

  // Checks the permission list, then runs the command. UI thread only.
  CommandResult handle(std::string_view name, const nlohmann::json& args);

 private:
  const PermissionList& acl_;
  ListenerRegistry& listeners_;
  const Opener& opener_;
  std::string window_label_;
};

}  // namespace qz
