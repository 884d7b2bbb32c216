#pragma once
// The pieces of the GTK shell, one concern per file; shell.cpp builds them and runs the loop.
//
//   shell_scheme.cpp      the app-private scheme that serves the packaged front end
//   shell_bridge.cpp      the page bridge: page calls in, answers and native events out
//   shell_navigation.cpp  where the view may go and which permissions the page gets
//   shell_window.cpp      the window, its icon and the view inside it
//   shell_automation.cpp  WebDriver automation and the test-only commands (test builds only)
//
// Everything here runs on the UI thread unless its comment says otherwise.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "core/command_env.h"
#include "core/launcher.h"
#include "platform/event_queue.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "platform/shell_commands.h"

namespace qz::shell {

// Asks this machine (render node, then the display's EGL in a child process) and sets WebKit's hardware
// acceleration policy on `settings` accordingly (platform/gpu_policy.h). Called once at start, before the
// first web view exists.
void apply_gpu_policy(WebKitSettings* settings);

// ---- shell_bridge.cpp ------------------------------------------------------------------------------

// Runs `fn` on the UI thread at its next turn, from any thread (never synchronously).
void post_to_ui(std::function<void()> fn);

// Events from any thread, in one queue drained on the UI thread into the page shown.
struct EventHub {
  EventQueue queue;
  // UI thread only:
  WebKitWebView* view = nullptr;  // the view in the window; none once the window is gone
  ListenerRegistry listeners;

  void drain();
};

// Delivers native events to the page through `hub`; callable from any thread.
EventSink event_sink_of(const std::shared_ptr<EventHub>& hub);

// Commands that exist only in test builds; false when the name is not one of them.
using TestCommands = std::function<bool(const std::string& name, const nlohmann::json& args, const Responder&)>;

// Takes the page's calls: checks that each comes from an application page of this run with this run's
// invoke key, then hands it to the shell's own commands or to the program's command handler. Every
// call is answered exactly once, on the UI thread.
class PageBridge {
 public:
  // To be made on the UI thread.
  PageBridge(std::shared_ptr<EventHub> hub, std::string invoke_key, CommandHandler handler,
             ShellCommands& shell_commands);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Registers the message handler and the start script with `manager`; the bridge outlives it. `compositing`
  // tells the page whether the web view composites (false when the GPU policy switched it off).
  void install(WebKitUserContentManager* manager, bool compositing);
  void set_test_commands(TestCommands commands) { test_commands_ = std::move(commands); }

 private:
  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
  void route(const std::string& name, nlohmann::json args, const Responder& respond);

  std::shared_ptr<EventHub> hub_;
  std::string invoke_key_;
  CommandHandler handler_;
  ShellCommands& shell_commands_;
  TestCommands test_commands_;
  std::thread::id ui_thread_;
};

// ---- shell_scheme.cpp ------------------------------------------------------------------------------

// Serves the packaged front end under the app-private scheme in `context`, as a secure, CORS-enabled
// origin; never from the file system.
void register_app_scheme(WebKitWebContext* context);

// ---- shell_navigation.cpp --------------------------------------------------------------------------

// Keeps a view on the application: navigations follow navigation_verdict (links for the default
// programs go to the opener), the app's own pages get camera, microphone and the device list but never
// the screen, and a new document starts without listeners.
class NavigationGuard {
 public:
  NavigationGuard(const Opener& opener, EventHub& hub) : opener_(opener), hub_(hub) {}
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

  // Connects the view's signals; the guard outlives the view.
  void watch(WebKitWebView* view);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

  const Opener& opener_;
  EventHub& hub_;
};

// ---- shell_window.cpp ------------------------------------------------------------------------------

// What every view of the run shares, made once by the shell.
struct ViewParts {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  WebKitSettings* settings = nullptr;
};

// The one window of the record with its view. Closing the window ends the event loop, and with it the
// program; nothing asks first.
class MainWindow {
 public:
  MainWindow(const WindowConfig& config, const WindowIcon& icon, ViewParts parts, NavigationGuard& guard,
             std::shared_ptr<EventHub> hub);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  bool exists() const { return window_ != nullptr; }
  // Creates the window from the record with a view of its own showing the window's first page.
  void create();
  // A new view of the run; `automated` marks it as driven by automation.
  WebKitWebView* make_view(bool automated);
  // Puts `view` into the window in place of the one there and loads the window's first page.
  void show_view(WebKitWebView* view);
  void destroy();

 private:
  static void on_destroyed(GtkWidget*, gpointer data);
  static void on_view_close(WebKitWebView* closing, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);

  const WindowConfig& config_;
  const WindowIcon& icon_;
  ViewParts parts_;
  NavigationGuard& guard_;
  std::shared_ptr<EventHub> hub_;
  GtkWidget* window_ = nullptr;
  CrashReloads crash_reloads_;
};

// ---- shell_automation.cpp (test builds only) -------------------------------------------------------

// What the desktop end-to-end tests need: WebKitWebDriver may drive the window, launches are recorded
// instead of starting other programs, and a few test-only commands exist.
class Automation {
 public:
  explicit Automation(std::shared_ptr<EventHub> hub);
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  std::shared_ptr<Launcher> launcher() const;
  bool command(const std::string& name, const nlohmann::json& args, const Responder& respond);
  // Settings for a test run (mock capture devices, console messages on standard output), the page's
  // test hooks object and the automation session, whose views take the place of the window's view.
  void enable(WebKitWebContext* context, WebKitSettings* settings, WebKitUserContentManager* content,
              const SemVer& version, MainWindow& window);

 private:
  class RecordingLauncher;
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data);

  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<RecordingLauncher> recorder_;
  const SemVer* version_ = nullptr;
  MainWindow* window_ = nullptr;
};

}  // namespace qz::shell
