// The settings commands: each reads config.json afresh and, when it changes something, writes it whole.
#include "commands/commands.h"
#include "core/settings.h"

namespace qz::cmd {

Outcome load_settings(const CommandEnv& env) { return Outcome::success(settings_to_json(effective_settings(env))); }

Outcome save_settings(const CommandEnv& env, const Settings& settings) {
  std::string error = store_settings(env, settings);
  return error.empty() ? Outcome::success() : Outcome::failure(std::move(error));
}

Outcome clear_saved_session(const CommandEnv& env) {
  std::string error = forget_session(env);
  return error.empty() ? Outcome::success() : Outcome::failure(std::move(error));
}

}  // namespace qz::cmd
