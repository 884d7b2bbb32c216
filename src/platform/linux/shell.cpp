// The desktop shell on GTK 3 and WebKitGTK 4.1: builds the pieces of shell_parts.h for one run and
// runs the event loop.
#include "platform/shell.h"

#include <gtk/gtk.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge.h"
#include "platform/media_plugins.h"
#include "platform/user_folders.h"
#include "shell_parts.h"

namespace qz {

namespace {

#ifdef QZ_TEST_AUTOMATION
constexpr bool kTestBuild = true;
#else
constexpr bool kTestBuild = false;
#endif

// The web view's context: a persistent profile in the per-user data folder unless the window is
// incognito (or no such folder is known), and the app-private scheme.
WebKitWebContext* make_web_context(const AppContext& context, const WindowConfig& window) {
  const auto profile = webview_profile_dir(system_folder_source()->roaming_data_dir(), context.identifier);
  WebKitWebsiteDataManager* data_manager = nullptr;
  if (profile && !window.incognito) {
    const std::string data_dir = profile->string();
    const std::string cache_dir = (*profile / "cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                   cache_dir.c_str(), nullptr);
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  shell::register_app_scheme(web_context);
  return web_context;
}

WebKitSettings* make_settings(const WindowConfig& window) {
  WebKitSettings* settings = webkit_settings_new();
  shell::apply_gpu_policy(settings);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Test builds have the inspector by default; the window record may say otherwise.
  webkit_settings_set_enable_developer_extras(settings, window.devtools.value_or(kTestBuild));
  // The device check reads the storage estimate, which WebKitGTK keeps behind these switches.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string id = webkit_feature_get_identifier(feature);
    if (id == "StorageAPI" || id == "StorageAPIEstimate") webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
  return settings;
}

}  // namespace

std::optional<std::filesystem::path> webview_profile_dir(const std::optional<std::filesystem::path>& user_data_dir,
                                                         std::string_view identifier) {
  if (!user_data_dir || user_data_dir->empty()) return std::nullopt;
  return *user_data_dir / std::string(identifier) / "webview";
}

struct ShellBuilder::Impl {
  std::shared_ptr<shell::EventHub> hub = std::make_shared<shell::EventHub>();
  bool opener_registered = false;
  std::optional<std::filesystem::path> courses_dir;
  SetupHook setup;
  CommandHandler handler;

  // Made by build():
  const AppContext* context = nullptr;
  std::unique_ptr<shell::Automation> automation;  // test builds only (QZ_TEST_AUTOMATION)
  std::unique_ptr<Opener> opener;
  std::unique_ptr<ShellCommands> shell_commands;
  std::unique_ptr<shell::PageBridge> bridge;
  std::unique_ptr<shell::NavigationGuard> guard;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  WebKitSettings* settings = nullptr;
  std::unique_ptr<shell::MainWindow> window;
  Result<void> result;

  void fail_setup(std::string cause) {
    result = fail(std::move(cause));
    window->destroy();
    gtk_main_quit();
  }

  // The loop is running: create the window of the record, then run the setup hook.
  static gboolean on_loop_ready(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    try {
      // An automation session may have asked for its view first and so created the window already.
      if (!self->window->exists()) self->window->create();
    } catch (const std::exception& e) {
      self->fail_setup(e.what());
      return G_SOURCE_REMOVE;
    }
    if (self->setup) {
      ShellApp app{*self->context};
      Result<void> done = fail("the setup hook failed");
      try {
        done = self->setup(app);
      } catch (const std::exception& e) {
        done = fail(e.what());
      }
      if (!done) self->fail_setup(done.error());
    }
    return G_SOURCE_REMOVE;
  }
};

ShellBuilder::ShellBuilder() : impl_(std::make_unique<Impl>()) {
  // The web processes inherit the environment. It is changed here, as the program starts, while no other
  // thread runs: once GTK is up, GLib's own threads may read the environment at any time.
  use_bundled_media_plugins(system_folder_source()->executable_dir());
}
ShellBuilder::~ShellBuilder() = default;

ShellBuilder& ShellBuilder::opener(std::optional<std::filesystem::path> courses_dir) {
  impl_->opener_registered = true;
  impl_->courses_dir = std::move(courses_dir);
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}

EventSink ShellBuilder::event_sink() { return shell::event_sink_of(impl_->hub); }

Result<void> ShellBuilder::build(const AppContext& context) {
  Impl& s = *impl_;
  s.context = &context;

  const WindowConfig* main_window = nullptr;
  for (const auto& w : context.windows) {
    if (!w.create) continue;
    if (main_window) return fail("this shell shows one window only");
    main_window = &w;
  }
  if (!main_window) return fail("the configuration has no window to create");

  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  std::string invoke_key;
  try {
    invoke_key = new_invoke_key();
  } catch (const std::exception& e) {
    return fail(e.what());
  }

#ifdef QZ_TEST_AUTOMATION
  s.automation = std::make_unique<shell::Automation>(s.hub);
  const std::shared_ptr<Launcher> launcher = s.automation->launcher();
#else
  const std::shared_ptr<Launcher> launcher = system_launcher();
#endif
  s.opener =
      std::make_unique<Opener>(s.opener_registered ? context.permissions.opener_url_scope : std::vector<std::string>{},
                               s.opener_registered ? s.courses_dir : std::nullopt, launcher);
  s.shell_commands =
      std::make_unique<ShellCommands>(context.permissions, s.hub->listeners, *s.opener, main_window->label);

  s.web_context = make_web_context(context, *main_window);
  s.content_manager = webkit_user_content_manager_new();
  s.bridge = std::make_unique<shell::PageBridge>(s.hub, std::move(invoke_key), s.handler, *s.shell_commands);
  s.settings = make_settings(*main_window);
  s.bridge->install(s.content_manager, webkit_settings_get_hardware_acceleration_policy(s.settings) !=
                                           WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  s.guard = std::make_unique<shell::NavigationGuard>(*s.opener, *s.hub);
  s.window = std::make_unique<shell::MainWindow>(*main_window, context.default_window_icon,
                                                 shell::ViewParts{s.web_context, s.content_manager, s.settings},
                                                 *s.guard, s.hub);
#ifdef QZ_TEST_AUTOMATION
  s.bridge->set_test_commands(
      [automation = s.automation.get()](const std::string& name, const nlohmann::json& args, const Responder& respond) {
        return automation->command(name, args, respond);
      });
  s.automation->enable(s.web_context, s.settings, s.content_manager, context.version, *s.window);
#endif
  return {};
}

Result<void> ShellBuilder::run() {
  Impl& s = *impl_;
  if (!s.window) return fail("the shell was not built");
  g_idle_add(&Impl::on_loop_ready, &s);
  gtk_main();

  s.window->destroy();
  g_clear_object(&s.settings);
  g_clear_object(&s.content_manager);
  g_clear_object(&s.web_context);
  return s.result;
}

}  // namespace qz
