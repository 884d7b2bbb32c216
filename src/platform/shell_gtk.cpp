// The desktop shell on GTK 3 and WebKitGTK 4.1.
//
// The page lives under an origin of our own ("qz-app://localhost"; WebKitGTK does not let an
// application serve "http" itself) and is answered from the asset table, never from the file system.
// A start script gives the page its bridge; every call carries this run's invoke key and is checked
// here before anything runs. Answers and events reach the page on the UI thread only.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "asset_request.h"
#include "asset_table.h"
#include "bridge.h"
#include "event_queue.h"
#include "gpu_policy.h"
#include "opener.h"
#include "shell.h"
#include "shell_commands.h"
#include "user_folders.h"

namespace qz {

namespace {

// Runs `fn` on the UI thread at its next turn, from any thread (never synchronously).
void post_to_ui(std::function<void()> fn) {
  // GLib's C callback carries a single pointer, so the function moves to the heap and the idle
  // source becomes its owner. The destroy notify below deletes it once the source is removed,
  // after the call has returned.
  auto* heap = new std::function<void()>(std::move(fn));
  // g_idle_add_full may be called from any thread. G_PRIORITY_DEFAULT ranks above GTK's redraw and
  // idle priorities, so posted answers and events are not held back by painting.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // One run per post: returning G_SOURCE_CONTINUE would call the same function again on each
        // turn of the loop.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Events from any thread, in one queue drained on the UI thread into the page shown.
struct EventHub {
  // The one member that other threads touch: sinks push into it, drain() empties it.
  EventQueue queue;
  // UI thread only:
  WebKitWebView* view = nullptr;
  // ShellCommands is built on this same registry, and delivery_script reads it to build the script
  // for the page. It is cleared whenever the page's document or the view changes.
  ListenerRegistry listeners;

  // Takes the whole queue in one go and hands it to the page as a single script, so one turn can
  // deliver many events.
  void drain() {
    auto events = queue.take_all();
    // Checked after the take on purpose: events that arrive while no view exists are discarded
    // here instead of piling up for a later page.
    if (!view) return;
    const std::string script = delivery_script(events, listeners);
    if (script.empty()) return;
    // Fire and forget: no script world, source URI, cancellable or completion callback is given,
    // so the script runs in the page's main world and its outcome is not reported back.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
};

// Sends the envelope as a string and gives up one reference each on `reply` and `context`. The
// caller must own those references and must not use either pointer afterwards.
void finish_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(context, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

// One page call waiting for its answer. The reply object is a boxed type: it is kept with its own ref
// function and touched on the UI thread only.
class PendingReply {
 public:
  // Takes its own references because on_invoke returns to WebKit before a slow command has
  // answered. They are released in finish_reply, reached from answer() or from the destructor's
  // post.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A copy would hold the same two references without having taken them, and both would be
  // released twice.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Runs when the last copy of the responder goes away, which may happen on a worker thread, so
  // the closing reply is posted rather than sent from here.
  ~PendingReply() {
    if (!reply_) return;
    // Dropped without an answer: the page's promise must still settle.
    auto* reply = reply_;
    // The raw pointers are copied out because the posted function runs after this object is gone.
    // Capturing `this` would leave it reading freed memory. The two references pass to that
    // function.
    auto* context = context_;
    post_to_ui([reply, context] {
      finish_reply(reply, context, answer_envelope(Outcome::failure("the command ended without an answer")));
    });
  }

  // UI thread only. A second call finds `reply_` null and does nothing.
  void answer(const std::string& envelope) {
    if (!reply_) return;
    finish_reply(reply_, context_, envelope);
    // finish_reply has given up the references, and a null `reply_` also tells the destructor that
    // the call has been answered.
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Wraps a pending call in a function that commands can copy, keep and call from any thread. The
// copies share `pending` and the flag, so the call stays open until one copy answers or the last
// one is destroyed.
Responder make_responder(std::shared_ptr<PendingReply> pending, std::thread::id ui_thread) {
  // Held by shared pointer because each copy of the responder must see the same flag, and atomic
  // because two threads may answer at the same moment.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [pending = std::move(pending), answered, ui_thread](Outcome outcome) {
    // exchange sets the flag and returns its old value in one step: of two racing callers one
    // reads false and goes on, the other reads true and leaves.
    if (answered->exchange(true)) return;  // exactly one answer per call
    std::string envelope = answer_envelope(outcome);
    // On the UI thread the reply goes out at once, so a command answered inside on_invoke needs no
    // further turn of the loop.
    if (std::this_thread::get_id() == ui_thread) {
      pending->answer(envelope);
    } else {
      // The closure holds its own share of `pending`, which keeps the reply alive until the loop
      // gets to it even if the responder is dropped meanwhile.
      post_to_ui([pending, envelope = std::move(envelope)] { pending->answer(envelope); });
    }
  };
}

#ifdef QZ_TEST_AUTOMATION
// Test builds never start other programs: launches are recorded for the tests to read.
class RecordingLauncher : public Launcher {
 public:
  Outcome open_uri(const std::string& uri) override { return record("url " + uri); }
  Outcome open_file(const std::filesystem::path& path) override { return record("path " + path.string()); }
  Outcome reveal(const std::filesystem::path& path) override { return record("reveal " + path.string()); }
  // Returns a copy made while the lock is held, so a launch recorded later does not change what
  // the caller is reading.
  nlohmann::json launched() {
    std::lock_guard lock(mu_);
    return launched_;
  }

 private:
  // Reports success with a null value, so callers continue as if the program had started.
  Outcome record(std::string what) {
    std::lock_guard lock(mu_);
    launched_.push_back(std::move(what));
    return Outcome::success(nullptr);
  }
  std::mutex mu_;
  nlohmann::json launched_ = nlohmann::json::array();
};
#endif

}  // namespace

// State behind the builder. The first group is filled before run() by the builder's calls; the
// rest is set by run() and the callbacks it starts, which receive this object as their raw `data`
// pointer. It must therefore stay in place while the loop runs.
struct ShellBuilder::Impl {
  // Shared because each sink from make_sink keeps its own hold on the hub: a network thread may
  // still push events after this object is gone.
  std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
  bool opener_registered = false;
  std::optional<std::filesystem::path> courses_dir;
  SetupHook setup;
  CommandHandler handler;

  // While running:
  const AppContext* context = nullptr;
  // Set at the start of run(). Responders compare against it to choose between answering directly
  // and posting.
  std::thread::id ui_thread;
  // Made anew in each run(), before build_web_context() puts it into the start script. on_invoke
  // compares each message's key with it.
  std::string invoke_key;
  // Built before `shell_commands`, which receives it in its constructor, and declared before it so
  // that it is destroyed after it.
  std::unique_ptr<Opener> opener;
  std::unique_ptr<ShellCommands> shell_commands;
  // This pointer and the two below each own a reference, dropped at the end of run(). The views
  // share all three objects.
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  WebKitSettings* settings = nullptr;
  // Null before create_window() and again after the window is destroyed; the "destroy" handler
  // resets it. Several callbacks test it to learn whether there is a window.
  GtkWidget* window = nullptr;
  // Points into the AppContext passed to run(), which has to outlive the loop.
  const WindowConfig* window_config = nullptr;
  // Keeps its default value unless fail_setup() replaces it; run() returns it after the loop ends.
  ShellRunResult result;
#ifdef QZ_TEST_AUTOMATION
  std::shared_ptr<RecordingLauncher> recorder = std::make_shared<RecordingLauncher>();
#endif

  WebKitWebView* view() const { return hub->view; }

  // ---- serving the packaged front end ----------------------------------------------------------------

  static void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    // The path may be null, which is looked up as an empty path.
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = resolve_asset_request(path ? path : "", [](std::string_view key) { return lookup_asset(key); });
    if (!served) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the front end is missing from this build");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    // The size is read before the move on the next line, which leaves `served->bytes` with
    // unspecified contents.
    const gsize size = served->bytes.size();
    // The bytes must outlive this function because WebKit reads the stream later. Moving them into
    // a heap string avoids copying the asset, and the GBytes deletes that string when its last
    // reference goes.
    auto* owned = new std::string(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    // fetch() only sees a content type that is also an HTTP header.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // The response takes ownership of `headers`, so they are absent from the releases below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // WebKit holds its own references by now; these calls drop only the ones created in this
    // function.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- the page bridge -------------------------------------------------------------------------------

  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
    // Handles one message from the page: build the responder, check the sender and the key, then
    // route. Returning TRUE tells WebKit that the reply is taken care of, now or later.
    auto* self = static_cast<Impl*>(data);
    // Made before the checks so that a refused message is answered as well and its promise settles
    // with an error.
    Responder respond =
        make_responder(std::make_shared<PendingReply>(reply, jsc_value_get_context(value)), self->ui_thread);
    std::optional<InvokeMessage> message;
    // The address is taken from the view shown now. With no view, `uri` is null and the message is
    // refused.
    const char* uri = self->view() ? webkit_web_view_get_uri(self->view()) : nullptr;
    if (uri && is_app_origin_uri(uri) && jsc_value_is_string(value)) {
      // The string is allocated for the caller and must be released with g_free.
      char* text = jsc_value_to_string(value);
      message = parse_invoke_message(text ? text : "");
      g_free(text);
    }
    // A message that did not parse stops at the first test, so the key is read only from one that
    // did. Both cases get the same refusal text, which does not tell the page which check failed.
    if (!message || !invoke_key_matches(self->invoke_key, message->key)) {
      respond(Outcome::failure(kInvokeRefusedText));
      return TRUE;
    }
    self->route(message->cmd, std::move(message->args), respond);
    return TRUE;
  }

  // Shell commands are answered before this returns. Others go to the application's handler, which
  // may keep a copy of `respond` and answer later from another thread.
  void route(const std::string& name, nlohmann::json args, const Responder& respond) {
    if (is_shell_command(name)) {
#ifdef QZ_TEST_AUTOMATION
      if (test_command(name, args, respond)) return;
#endif
      respond(shell_commands->handle(name, args));
      return;
    }
    bool handled = false;
    try {
      // The handler returns true when it has taken the command, even if its answer is still to
      // come. False, or no handler set, leads to the not-found answer below.
      handled = handler && handler(name, std::move(args), respond);
    } catch (const std::exception& e) {
      // Exceptions must not travel back into WebKit's C code. If the handler had already answered
      // before it threw, the responder's flag drops this second answer.
      respond(Outcome::failure(e.what()));
      return;
    }
    if (!handled) respond(Outcome::failure(command_not_found_text(name)));
  }

#ifdef QZ_TEST_AUTOMATION
  // Commands that exist only in test builds, for the desktop end-to-end tests.
  bool test_command(const std::string& name, const nlohmann::json& args, const Responder& respond) {
    if (name == "test|emit_events") {
      // Emits from a thread of its own, as the network tasks do, then answers.
      const std::string event = args.value("event", std::string("qz-test-event"));
      // A count of 3 emits seq 0, 1 and 2 and then answers 3; without a count nothing is emitted
      // and the answer is 0.
      const int count = args.value("count", 0);
      EventSink sink = make_sink(hub);
      // The thread is detached, so it captures copies and never this object. The sink's share of
      // the hub keeps the queue alive for it.
      std::thread([sink, event, count, respond] {
        for (int i = 0; i < count; ++i) sink(event, {{"seq", i}});
        respond(Outcome::success(count));
      }).detach();
      return true;
    }
    if (name == "test|launched") {
      respond(Outcome::success(recorder->launched()));
      return true;
    }
    // Any other name falls back to route(), which passes it to ShellCommands.
    return false;
  }
#endif

  // Static and bound to the hub alone, so a sink can be handed out before run() and kept by
  // threads that know nothing of the window.
  static EventSink make_sink(const std::shared_ptr<EventHub>& hub) {
    return [hub](const std::string& event, const nlohmann::json& payload) {
      // push() decides whether a drain has to be posted. Posting keeps the view and the listeners
      // on the UI thread whichever thread emits.
      if (hub->queue.push(event, payload)) post_to_ui([hub] { hub->drain(); });
    };
  }

  // ---- navigation and permissions --------------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // Decides whether a link or a redirect may load in the window. Each verdict calls either use
    // or ignore on the decision, and the TRUE at the end tells WebKit that it has been settled
    // here.
    auto* self = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;  // responses: WebKit's own handling
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    // The second argument says that the page asked for a new window, so the verdict can differ
    // from that for a navigation in place.
    switch (navigation_verdict(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
      case NavigationVerdict::Stay:
        webkit_policy_decision_use(decision);
        break;
      case NavigationVerdict::OpenOutside: {
        // The window stays on the app; the link goes to the default program, within the opener's scope.
        webkit_policy_decision_ignore(decision);
        const Outcome opened = self->opener->open_url(target);
        // No page call is waiting here, so a failed launch can be reported only on stderr.
        if (!opened.ok) std::fprintf(stderr, "%s\n", opened.error.c_str());
        break;
      }
      case NavigationVerdict::Refuse:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  }

  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    // Grants depend on the page shown and on the kind of request. Whatever matches neither branch,
    // such as geolocation or notifications, keeps the initial false and is denied.
    const char* uri = webkit_web_view_get_uri(view);
    const bool own_page = uri && is_app_origin_uri(uri);
    bool allow = false;
    if (own_page && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      // Camera and microphone for the lesson; never the screen.
      allow = !webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    } else if (own_page && WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      // Device information is what lets the page list cameras and microphones with
      // enumerateDevices().
      allow = true;
    }
    if (allow) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has none of the old one's callbacks.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->hub->listeners.clear();
  }

  // ---- building ------------------------------------------------------------------------------------

  void build_web_context() {
    // Builds what the views share: storage, the app scheme, the bridge and the settings. It needs
    // `context`, `window_config` and `invoke_key` set, and must run before the first make_view().
    const auto profile = webview_profile_dir(system_folder_source()->roaming_data_dir(), context->identifier);
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (profile && !window_config->incognito) {
      const std::string data_dir = profile->string();
      const std::string cache_dir = (*profile / "cache").string();
      data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                     cache_dir.c_str(), nullptr);
    } else {
      // Used for an incognito window and also when no profile folder can be determined: the
      // program still runs, but cookies and storage live in memory and end with it.
      data_manager = webkit_website_data_manager_new_ephemeral();
    }
    web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    // The web context keeps its own reference to the data manager.
    g_object_unref(data_manager);

    webkit_web_context_register_uri_scheme(web_context, kAppScheme, &Impl::on_app_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Browsers offer camera and microphone capture only to secure origins, and a custom scheme
    // does not count as one until it is registered.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    // Lets the page make cross-origin style requests, such as fetch(), to this scheme.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

    content_manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, kInvokeHandlerName,
                                                                             nullptr);
    // The handler's name is the signal's detail, so on_invoke hears only messages sent to that
    // handler.
    const std::string signal = std::string("script-message-with-reply-received::") + kInvokeHandlerName;
    g_signal_connect(content_manager, signal.c_str(), G_CALLBACK(&Impl::on_invoke), this);
    // Limits the start script to pages of the app's own origin; a page from elsewhere gets neither
    // the bridge nor the key. The list must end with a null pointer.
    const std::string allow = std::string(kAppOrigin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    const std::string source = bridge_start_script(invoke_key);
    // Injection at document start puts the bridge in place before the page's own scripts run, and
    // the top-frame setting keeps it out of embedded frames.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_manager, script);
    webkit_user_script_unref(script);

    settings = webkit_settings_new();
    apply_gpu_policy(settings);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Later settings win: off by default, on in test builds, and in either build a value in the
    // window's configuration overrides both.
    bool devtools = false;
#ifdef QZ_TEST_AUTOMATION
    devtools = true;
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    if (window_config->devtools) devtools = *window_config->devtools;
    webkit_settings_set_enable_developer_extras(settings, devtools);
    // The device check reads the storage estimate, which WebKitGTK keeps behind these switches.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // These switches have no setter of their own, so they are found by identifier. A WebKit that
    // lacks one of them simply has no match, and nothing is changed.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      const std::string id = webkit_feature_get_identifier(feature);
      if (id == "StorageAPI" || id == "StorageAPIEstimate") webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);

#ifdef QZ_TEST_AUTOMATION
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
#endif
  }

  // Creates a view and connects its signals without showing it. The new widget carries a floating
  // reference, which the window takes over in show_view(). The automation mark can be given only
  // at construction, so a driver needs a new view rather than a change to the present one.
  WebKitWebView* make_view(bool controlled_by_automation) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content_manager, "settings", settings, "is-controlled-by-automation",
                                              controlled_by_automation ? TRUE : FALSE, nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(&Impl::on_permission_request), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    // A close of the page's own browsing context (allowed by WebKit only for automation or a window a
    // script opened) closes the window, which ends the program like the window's close button.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       // A view that has already been replaced may still emit "close"; only the
                       // one now shown may end the program.
                       if (self->window && closing == self->hub->view) gtk_widget_destroy(self->window);
                     }),
                     this);
    return view;
  }

  // Puts `view` into the window (replacing the one there) and loads the window's first page.
  void show_view(WebKitWebView* view) {
    // Removal drops the window's reference to the old view. A GtkWindow holds a single child, so
    // this must come before the add below.
    if (hub->view) gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(hub->view));
    // Set before the load starts, because on_invoke checks the address of this view and drain()
    // sends events to it.
    hub->view = view;
    hub->listeners.clear();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, app_url(window_config->url).c_str());
    // A window configured as invisible is still built and its page still loads; it just is not
    // shown.
    if (window_config->visible) gtk_widget_show_all(window);
    if (window_config->focus) gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  void create_window() {
    const WindowConfig& cfg = *window_config;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, cfg.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    GdkGeometry hints{};
    int mask = 0;
    // The hints start at zero, so with a minimum width of 800 and no minimum height the window can
    // be made no narrower than 800 while its height stays free.
    if (cfg.min_width > 0 || cfg.min_height > 0) {
      hints.min_width = static_cast<int>(cfg.min_width);
      hints.min_height = static_cast<int>(cfg.min_height);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (cfg.max_width || cfg.max_height) {
      // GTK applies both maxima together, so a missing one must be set to G_MAXINT. With only a
      // maximum width of 1200, a height left at zero would conflict with any real window.
      hints.max_width = cfg.max_width ? static_cast<int>(*cfg.max_width) : G_MAXINT;
      hints.max_height = cfg.max_height ? static_cast<int>(*cfg.max_height) : G_MAXINT;
      mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    // A position needs both coordinates. With only x set, the window is centred if that is asked
    // for, and otherwise placed by the window manager.
    if (cfg.x && cfg.y) {
      gtk_window_move(w, static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
    } else if (cfg.center) {
      gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(w, cfg.resizable);
    gtk_window_set_deletable(w, cfg.closable);
    gtk_window_set_decorated(w, cfg.decorations);
    gtk_window_set_keep_above(w, cfg.always_on_top);
    gtk_window_set_keep_below(w, cfg.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w, cfg.skip_taskbar);
    gtk_window_set_accept_focus(w, cfg.focusable);
    gtk_window_set_focus_on_map(w, cfg.focus);
    if (cfg.visible_on_all_workspaces) gtk_window_stick(w);
    if (cfg.maximized) gtk_window_maximize(w);
    if (cfg.fullscreen) gtk_window_fullscreen(w);

    const WindowIcon& icon = context->default_window_icon;
    // The pixel data must match the size exactly, or the pixbuf would read past its end: a 32 by
    // 32 icon needs 32 * 32 * 4 = 4096 bytes. The cast makes the multiplication run in size_t. An
    // icon that does not fit is skipped.
    if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
      // Nothing is copied: the pixbuf reads straight from the AppContext's buffer, which run()'s
      // caller keeps alive.
      GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
      // TRUE stands for an alpha channel and 8 for the bits per channel. Rows follow each other
      // without padding, so the stride is width * 4, or 128 bytes for a 32 pixel icon.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                    static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
      gtk_window_set_icon(w, pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(pixels);
    }
    // Closing the window ends the loop and with it the program; nothing asks first.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       // Both pointers are cleared before the loop ends, so later events find no
                       // view and run() does not destroy the window a second time.
                       self->window = nullptr;
                       self->hub->view = nullptr;
                       gtk_main_quit();
                     }),
                     this);
    // Comes last so that the size, the hints and the "destroy" handler are in place before the
    // window can appear.
    show_view(make_view(false));
  }

  // Records the failure for run() to return, then ends the loop. Destroying the window already
  // quits through its "destroy" handler; the explicit quit covers a failure that came before any
  // window existed.
  void fail_setup(std::string cause) {
    result = ShellRunResult{ShellRunResult::Kind::SetupFailed, std::move(cause)};
    if (window) gtk_widget_destroy(window);
    gtk_main_quit();
  }

  // The loop is running: create the windows of the record, then run the setup hook.
  static gboolean on_loop_ready(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // GLib calls this function from C, so exceptions are caught here and turned into a setup
    // failure.
    try {
      // An automation session may have asked for its view first and so created the window already.
      if (!self->window) self->create_window();
    } catch (const std::exception& e) {
      self->fail_setup(e.what());
      return G_SOURCE_REMOVE;
    }
    if (self->setup) {
      ShellApp app{*self->context};
      Outcome done = Outcome::failure("the setup hook failed");
      try {
        done = self->setup(app);
      } catch (const std::exception& e) {
        done = Outcome::failure(e.what());
      }
      if (!done.ok) self->fail_setup(done.error);
    }
    // Removes the idle source, so the window and the setup hook get one turn only.
    return G_SOURCE_REMOVE;
  }

#ifdef QZ_TEST_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "learner-desk");
    const SemVer& version = static_cast<Impl*>(data)->context->version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The view is made only when the driver asks for it, in on_automation_create_view().
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_create_view), data);
  }

  // The driver works on a view that is marked as automated; it takes the place of the window's view.
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The driver can connect before the loop's first idle turn has created the window: create it now
    // instead of failing the session.
    if (!self->window) {
      try {
        self->create_window();
      } catch (const std::exception&) {
        return nullptr;
      }
    }
    // By now the window holds an ordinary view. show_view() removes it, puts the automated one in
    // its place and loads the first page again.
    WebKitWebView* view = self->make_view(true);
    self->show_view(view);
    return view;
  }
#endif
};

ShellBuilder::ShellBuilder() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
ShellBuilder::~ShellBuilder() = default;

// Without this call run() gives the Opener an empty URL scope and no courses folder, whatever the
// configuration permits.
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

// Can be taken before run(). Events drained before the view exists are discarded, so early ones do
// not reach the page.
EventSink ShellBuilder::event_sink() { return Impl::make_sink(impl_->hub); }

ShellRunResult ShellBuilder::run(const AppContext& context) {
  Impl& s = *impl_;
  // Only the address is kept, and callbacks read through it while the loop runs.
  s.context = &context;
  s.ui_thread = std::this_thread::get_id();

  const WindowConfig* main_window = nullptr;
  // Entries with `create` off are passed over and exactly one must remain: none or two fail the
  // build. This runs before GTK starts, so a wrong configuration is reported even without a
  // display.
  for (const auto& w : context.windows) {
    if (!w.create) continue;
    if (main_window) return {ShellRunResult::Kind::BuildFailed, "this shell shows one window only"};
    main_window = &w;
  }
  if (!main_window) return {ShellRunResult::Kind::BuildFailed, "the configuration has no window to create"};
  s.window_config = main_window;

  // Unlike gtk_init, this returns false when there is no display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return {ShellRunResult::Kind::BuildFailed, "cannot open the display"};
  try {
    s.invoke_key = new_invoke_key();
  } catch (const std::exception& e) {
    return {ShellRunResult::Kind::BuildFailed, e.what()};
  }

  std::shared_ptr<Launcher> launcher;
#ifdef QZ_TEST_AUTOMATION
  launcher = s.recorder;
#else
  launcher = system_launcher();
#endif
  s.opener = std::make_unique<Opener>(s.opener_registered ? context.permissions.opener_url_scope
                                                          : std::vector<std::string>{},
                                      s.opener_registered ? s.courses_dir : std::nullopt, launcher);
  s.shell_commands = std::make_unique<ShellCommands>(context.permissions, s.hub->listeners, *s.opener,
                                                     main_window->label);
  s.build_web_context();

  // Window creation waits for the loop's first idle turn, because fail_setup() and the "destroy"
  // handler call gtk_main_quit(), which needs a running loop to stop.
  g_idle_add(&Impl::on_loop_ready, &s);
  // Blocks until the window is closed or setup fails.
  gtk_main();

  // Sinks held elsewhere may keep the hub alive beyond this run, so it must not be left pointing
  // at a view that is about to go.
  s.hub->view = nullptr;
  if (s.window) gtk_widget_destroy(s.window);
  // Released after the window, whose view uses all three. g_clear_object also sets each pointer to
  // null and accepts one that already is.
  g_clear_object(&s.settings);
  g_clear_object(&s.content_manager);
  g_clear_object(&s.web_context);
  return s.result;
}

}  // namespace qz
