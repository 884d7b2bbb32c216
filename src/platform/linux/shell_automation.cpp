// Test automation of the GTK shell, compiled into test builds only (QZ_TEST_AUTOMATION): WebKitWebDriver
// may drive the window, launches are recorded, and the desktop end-to-end tests get their own commands.
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/bridge.h"
#include "shell_parts.h"

namespace qz::shell {

// Test builds never start other programs: launches are recorded for the tests to read.
class Automation::RecordingLauncher : public Launcher {
 public:
  Result<void> open_uri(const std::string& uri) override { return record("url " + uri); }
  Result<void> open_file(const std::filesystem::path& path) override { return record("path " + path.string()); }
  Result<void> reveal(const std::filesystem::path& path) override { return record("reveal " + path.string()); }
  nlohmann::json launched() {
    std::lock_guard lock(mu_);
    return launched_;
  }

 private:
  Result<void> record(std::string what) {
    std::lock_guard lock(mu_);
    launched_.push_back(std::move(what));
    return {};
  }
  std::mutex mu_;
  nlohmann::json launched_ = nlohmann::json::array();
};

Automation::Automation(std::shared_ptr<EventHub> hub)
    : hub_(std::move(hub)), recorder_(std::make_shared<RecordingLauncher>()) {}

std::shared_ptr<Launcher> Automation::launcher() const { return recorder_; }

bool Automation::command(const std::string& name, const nlohmann::json& args, const Responder& respond) {
  if (name == "test|emit_events") {
    // Emits from a thread of its own, as the network tasks do, then answers.
    const std::string event = args.value("event", std::string("qz-test-event"));
    const int count = args.value("count", 0);
    EventSink sink = event_sink_of(hub_);
    std::thread([sink, event, count, respond] {
      for (int i = 0; i < count; ++i) sink(event, {{"seq", i}});
      respond(count);
    }).detach();
    return true;
  }
  if (name == "test|launched") {
    respond(recorder_->launched());
    return true;
  }
  return false;
}

void Automation::enable(WebKitWebContext* context, WebKitSettings* settings, WebKitUserContentManager* content,
                        const SemVer& version, MainWindow& window) {
  version_ = &version;
  window_ = &window;
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&Automation::on_automation_started), this);
}

void Automation::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<Automation*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "learner-desk");
  webkit_application_info_set_version(info, self->version_->major, self->version_->minor, self->version_->patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Automation::on_create_view), data);
}

// The driver works on a view that is marked as automated; it takes the place of the window's view.
WebKitWebView* Automation::on_create_view(WebKitAutomationSession*, gpointer data) {
  MainWindow& window = *static_cast<Automation*>(data)->window_;
  // The driver can connect before the loop's first idle turn has created the window: create it now
  // instead of failing the session.
  if (!window.exists()) {
    try {
      window.create();
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  WebKitWebView* view = window.make_view(true);
  window.show_view(view);
  return view;
}

}  // namespace qz::shell
