#pragma once
// Which of the shell's own commands (and the URL opener's) the page may call. The program's own commands
// are never subject to this list. The list is data (config/permissions.json), compiled into the program.
#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct PermissionEntry {
  std::string command;                // "group|name", e.g. "event|listen"
  std::string context;                // "local": pages served by the program itself
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // web-view label patterns (none granted)
};

struct PermissionList {
  std::vector<PermissionEntry> allowed;
  std::vector<std::string> opener_url_scope;  // patterns matched against the whole URL

  // True when a page of the program's own origin in the window `window_label` may call `command`.
  bool allows(std::string_view command, std::string_view window_label) const;
};

// The embedded text of config/permissions.json (generated at configure time).
std::string_view permissions_json();

// Reads a permission list document; throws std::runtime_error when it is malformed.
PermissionList parse_permission_list(std::string_view json_text);

// The list this build carries.
const PermissionList& builtin_permission_list();

// Shell-style wildcard match over the whole text: '*' stands for any run of characters (also none).
bool glob_match(std::string_view pattern, std::string_view text);

// "Command {} not allowed by ACL"
std::string command_not_allowed_text(std::string_view command);

}  // namespace qz
