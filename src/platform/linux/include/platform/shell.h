#pragma once
// The desktop shell: one GTK window per window record, each with a web view that shows the packaged
// front end under the app-private origin, the page bridge to the program's commands, the shell's own
// commands, and native-to-page events. The host builds it step by step, then runs its event loop.
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "core/command_env.h"
#include "core/result.h"

namespace qz {

// The application being started, as handed to the setup hook.
struct ShellApp {
  const AppContext& context;
};

// Handles one page call of the program's own commands; false when the name is not one of them.
using CommandHandler = std::function<bool(std::string_view name, nlohmann::json args, Responder respond)>;
// Runs once on the UI thread after the windows of the record exist; a failure ends the start.
using SetupHook = std::function<Result<void>(ShellApp&)>;

class ShellBuilder {
 public:
  // Also readies the process environment for the web view; make it before any other thread starts.
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(const ShellBuilder&) = delete;
  ShellBuilder& operator=(const ShellBuilder&) = delete;

  // The URL-opener facility with link handling on: links to other sites leave the window for the
  // default programs, within the opener's scopes. `courses_dir` bounds open_path.
  ShellBuilder& opener(std::optional<std::filesystem::path> courses_dir);
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& invoke_handler(CommandHandler handler);

  // Delivers native events to the page; callable from any thread, before and while the loop runs.
  EventSink event_sink();

  // Builds the application from the record (kept by reference until run() returns): opens the display,
  // makes this run's invoke key and prepares the web view. A failure leaves nothing shown.
  Result<void> build(const AppContext& context);
  // Creates the window, runs the setup hook and then the event loop until the last window closes; a
  // failure of the setup hook closes the window and ends the loop.
  Result<void> run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Folder of the web view's persistent profile for the application `identifier` (per-user data
// folder); none when the per-user folder is unknown.
std::optional<std::filesystem::path> webview_profile_dir(const std::optional<std::filesystem::path>& user_data_dir,
                                                         std::string_view identifier);

// What happens to a navigation of the web view to `uri`.
enum class NavigationVerdict {
  Stay,         // an application page (or an empty frame): load it
  OpenOutside,  // a link for the default programs (within the opener's URL scope)
  Refuse,       // anything else never loads
};
NavigationVerdict navigation_verdict(std::string_view uri, bool new_window);

// Whether the window loads its page again after the web process died. A crash, a kill or the memory limit
// leaves a blank window, and the page's autosave lets the lesson resume; but a page that kills its web
// process at once on every load would keep the window reloading for ever, so a few reloads within a
// minute are allowed and the next waits until the oldest of them is a minute old.
class CrashReloads {
 public:
  static constexpr std::size_t kMaxPerWindow = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records a reload at `now` and answers true, or answers false (and records nothing) when too many
  // happened within the last minute.
  bool allow(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

}  // namespace qz
