// The page bridge of the GTK shell. A start script gives the page its bridge; every call carries this
// run's invoke key and is checked here before anything runs. Answers and events reach the page on the
// UI thread only.
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/bridge.h"
#include "shell_parts.h"

namespace qz::shell {

namespace {

// Consumes the caller's references to both the reply and the context, so neither pointer may be
// used by the caller afterwards.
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
  // Takes its own references, because the answer may come long after the signal handler that
  // supplied these objects has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // May run on whichever thread drops the last owner, so it only hands the two raw pointers, with
  // their references, to the UI thread. After a normal answer reply_ is null and there is nothing
  // to do.
  ~PendingReply() {
    if (!reply_) return;
    // Dropped without an answer: the page's promise must still settle.
    auto* reply = reply_;
    auto* context = context_;
    post_to_ui([reply, context] {
      finish_reply(reply, context, answer_envelope(fail("the command ended without an answer")));
    });
  }

  void answer(const std::string& envelope) {
    if (!reply_) return;
    finish_reply(reply_, context_, envelope);
    // finish_reply has released both references; clearing the pointers keeps the destructor from
    // answering and releasing a second time.
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Copies of the returned Responder share one flag and one PendingReply. If two threads answer at
// once, the atomic exchange lets the first through and the other returns. If all copies go away
// unanswered, the PendingReply destructor sends the failure.
Responder make_responder(std::shared_ptr<PendingReply> pending, std::thread::id ui_thread) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [pending = std::move(pending), answered, ui_thread](const CommandResult& result) {
    if (answered->exchange(true)) return;  // exactly one answer per call
    std::string envelope = answer_envelope(result);
    if (std::this_thread::get_id() == ui_thread) {
      pending->answer(envelope);
    } else {
      // The closure holds its own share of pending, which keeps the reply alive until the UI
      // thread gets to it.
      post_to_ui([pending, envelope = std::move(envelope)] { pending->answer(envelope); });
    }
  };
}

}  // namespace

void post_to_ui(std::function<void()> fn) {
  // GLib carries only a plain pointer, so the function moves to the heap; the destroy callback
  // deletes it once the source is removed after its single run.
  auto* heap = new std::function<void()>(std::move(fn));
  // Default priority runs before GTK's redraw work, which the usual idle priority would wait
  // behind. Sources of equal priority run in the order they were added, so posted work keeps its
  // order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void EventHub::drain() {
  auto events = queue.take_all();
  // The queue has already been taken at this point, so events that arrive while there is no view
  // are dropped, not kept for a later one.
  if (!view) return;
  const std::string script = delivery_script(events, listeners);
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

EventSink event_sink_of(const std::shared_ptr<EventHub>& hub) {
  return [hub](const std::string& event, const nlohmann::ordered_json& payload) {
    // This part may run off the UI thread, so it touches only the queue; the view and listeners
    // are left to drain. A drain is posted only when push asks for one, and it takes everything
    // queued by then.
    if (hub->queue.push(event, payload)) post_to_ui([hub] { hub->drain(); });
  };
}

// Records the constructing thread as the UI thread, which make_responder later compares against,
// so the bridge must be built on the thread that runs the GTK loop.
PageBridge::PageBridge(std::shared_ptr<EventHub> hub, std::string invoke_key, CommandHandler handler,
                       ShellCommands& shell_commands)
    : hub_(std::move(hub)),
      invoke_key_(std::move(invoke_key)),
      handler_(std::move(handler)),
      shell_commands_(shell_commands),
      ui_thread_(std::this_thread::get_id()) {}

void PageBridge::install(WebKitUserContentManager* manager, bool compositing) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kInvokeHandlerName, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kInvokeHandlerName;
  // The signal carries a bare pointer to this bridge, so the bridge must live as long as the
  // manager can emit it.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&PageBridge::on_invoke), this);
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string source = bridge_start_script(invoke_key_, compositing);
  // The script contains the invoke key, so it goes only into the top frame of pages under the app
  // origin. Document start puts it in place before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

gboolean PageBridge::on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* self = static_cast<PageBridge*>(data);
  // Made before the checks so that refusals are answered through it as well.
  Responder respond =
      make_responder(std::make_shared<PendingReply>(reply, jsc_value_get_context(value)), self->ui_thread_);
  std::optional<InvokeMessage> message;
  const char* uri = self->hub_->view ? webkit_web_view_get_uri(self->hub_->view) : nullptr;
  if (uri && is_app_origin_uri(uri) && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = parse_invoke_message(text ? text : "");
    g_free(text);
  }
  // A foreign page, a missing view, a non-string value, an unreadable message and a wrong key all
  // get the same text, so the page cannot tell which check failed.
  if (!message || !invoke_key_matches(self->invoke_key_, message->key)) {
    respond(fail(kInvokeRefusedText));
    return TRUE;
  }
  self->route(message->cmd, std::move(message->args), respond);
  return TRUE;
}

void PageBridge::route(const std::string& name, nlohmann::json args, const Responder& respond) {
  if (is_shell_command(name)) {
    // Test commands get the first chance at a shell name; when they return false, the name goes on
    // to the regular shell commands.
    if (test_commands_ && test_commands_(name, args, respond)) return;
    respond(shell_commands_.handle(name, args));
    return;
  }
  bool handled = false;
  try {
    // Returning true means the handler has taken the call and may answer later through its copy of
    // respond. With no handler set, the name is reported as not found.
    handled = handler_ && handler_(name, std::move(args), respond);
  } catch (const std::exception& e) {
    // If the handler answered before it threw, this second answer is ignored by the responder's
    // flag.
    respond(fail(e.what()));
    return;
  }
  if (!handled) respond(fail(command_not_found_text(name)));
}

}  // namespace qz::shell
