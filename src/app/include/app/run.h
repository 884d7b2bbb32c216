#pragma once
// Start of the desktop program: registers the URL opener, the setup hook and the command dispatcher
// with the shell, builds the configuration record on a thread of its own and runs the event loop.
#include <filesystem>
#include <optional>

#include "core/command_env.h"
#include "core/result.h"

namespace qz {

struct ShellApp;

// The whole start-up; returns the process exit status when the event loop has ended (101 when the
// start failed, after the cause was written to standard error).
int run();

// The setup hook: runs once on the UI thread after the main window exists. It creates the application
// data folder and its "courses" folder when missing, ignoring failures (every command that needs them
// resolves them again itself), uses nothing of the application it is given and always reports success.
Result<void> setup_app(ShellApp& app, const CommandEnv& env);

// Body of the context thread (8 MiB stack): builds the configuration record and hands it back through
// `arg` to the waiting start-up.
void* context_thread_main(void* arg);

// What every command gets besides its arguments: the build-time cloud address, the per-user folders,
// the token sealer and the shell's event delivery.
CommandEnv make_command_env(EventSink emit);

// The "courses" folder that bounds the opener's open_path in this run, resolved by the same rule as the
// course-file commands; none when it cannot be resolved.
std::optional<std::filesystem::path> opener_courses_folder(const CommandEnv& env);

}  // namespace qz
