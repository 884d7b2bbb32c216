// The settings commands: each reads config.json afresh and, when it changes something, writes it whole.
#include "core/settings.h"
#include "commands/commands.h"

namespace qz::cmd {

CommandResult load_settings(const CommandEnv& env) { return settings_to_json(effective_settings(env)); }

CommandResult save_settings(const CommandEnv& env, const Settings& settings) {
  return answer_of(store_settings(env, settings));
}

CommandResult clear_saved_session(const CommandEnv& env) { return answer_of(forget_session(env)); }

}  // namespace qz::cmd
