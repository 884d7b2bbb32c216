// Navigation and permissions of the GTK shell's view: the window stays on the application.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/bridge.h"
#include "shell_parts.h"

namespace qz {

NavigationVerdict navigation_verdict(std::string_view uri, bool new_window) {
  // The app's own pages (and blob URLs it made) load in the one window; never in a new one.
  if (is_app_origin_uri(uri) || uri.starts_with(std::string("blob:") + kAppOrigin + "/"))
    return new_window ? NavigationVerdict::Refuse : NavigationVerdict::Stay;
  if (uri == "about:blank" || uri == "about:srcdoc")
    return new_window ? NavigationVerdict::Refuse : NavigationVerdict::Stay;
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return NavigationVerdict::Refuse;
  std::string scheme(uri.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")
    return NavigationVerdict::OpenOutside;
  return NavigationVerdict::Refuse;
}

bool CrashReloads::allow(std::chrono::steady_clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  if (recent_.size() >= kMaxPerWindow) return false;
  recent_.push_back(now);
  return true;
}

namespace shell {

void NavigationGuard::watch(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&NavigationGuard::on_decide_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(&NavigationGuard::on_permission_request), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&NavigationGuard::on_load_changed), this);
}

gboolean NavigationGuard::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<NavigationGuard*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  switch (navigation_verdict(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    case NavigationVerdict::Stay: webkit_policy_decision_use(decision); break;
    case NavigationVerdict::OpenOutside: {
      // The window stays on the app; the link goes to the default program, within the opener's scope.
      webkit_policy_decision_ignore(decision);
      const Result<void> opened = self->opener_.open_url(target);
      if (!opened) std::fprintf(stderr, "%s\n", opened.error().c_str());
      break;
    }
    case NavigationVerdict::Refuse: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

gboolean NavigationGuard::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool own_page = uri && is_app_origin_uri(uri);
  bool allow = false;
  if (own_page && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    // Camera and microphone for the lesson; never the screen.
    allow = !webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  } else if (own_page && WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    allow = true;
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void NavigationGuard::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has none of the old one's callbacks.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<NavigationGuard*>(data)->hub_.listeners.clear();
}

}  // namespace shell

}  // namespace qz
