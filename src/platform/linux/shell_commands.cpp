/*
 * Carries out the page's shell commands: adding and removing event listeners, and opening URLs or
 * paths. The permission list is asked first, with the command name and window label, before an
 * argument is read. The work then goes to the listener registry or the opener, and the outcome
 * returns as a command result.
 */
#include "platform/shell_commands.h"

#include <string>

#include "core/args.h"
#include "core/command_env.h"

namespace qz {

ShellCommands::ShellCommands(const PermissionList& acl, ListenerRegistry& listeners, const Opener& opener,
                             std::string_view window_label)
    : acl_(acl), listeners_(listeners), opener_(opener), window_label_(window_label) {}

CommandResult ShellCommands::handle(std::string_view name, const nlohmann::json& args) {
  if (!acl_.allows(name, window_label_)) return fail(command_not_allowed_text(name));
  const ArgReader a(name, args);
  try {
    if (name == "event|listen") {
      const std::string event = a.text("event");
      const std::uint64_t handler = a.unsigned_integer("handler");
      // Checked before the registry sees the name; the throw is caught below and becomes a failed
      // answer.
      if (!is_valid_event_name(event)) throw ArgumentError("event", name, "invalid event name `" + event + "`");
      return listeners_.listen(event, handler);
    }
    if (name == "event|unlisten") {
      const std::string event = a.text("event");
      const std::uint64_t id = a.unsigned_integer("eventId");
      listeners_.unlisten(event, id);
      return nullptr;
    }
    if (name == "opener|open_url") return answer_of(opener_.open_url(a.text("url")));
    if (name == "opener|open_path") return answer_of(opener_.open_path(a.text("path")));
    if (name == "opener|reveal_item_in_dir") return answer_of(opener_.reveal_item_in_dir(a.text("path")));
  } catch (const ArgumentError& e) {
    // Only argument errors become answers here; other exceptions pass to the caller.
    return fail(e.what());
  }
  // Granted by the list, but this shell has no such command.
  return fail(command_not_found_text(name));
}

}  // namespace qz
