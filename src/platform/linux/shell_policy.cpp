/*
 * Decides where the web view keeps its profile and what becomes of a navigation, from the
 * arguments alone. A URI passes three checks in turn: the app's own origin, the two built-in about
 * pages, then its scheme. What matches none of them is refused.
 */
#include <algorithm>
#include <cctype>

#include "platform/bridge.h"
#include "platform/shell.h"

namespace qz {

std::optional<std::filesystem::path> webview_profile_dir(const std::optional<std::filesystem::path>& user_data_dir,
                                                         std::string_view identifier) {
  if (!user_data_dir || user_data_dir->empty()) return std::nullopt;
  return *user_data_dir / std::string(identifier) / "webview";
}

NavigationVerdict navigation_verdict(std::string_view uri, bool new_window) {
  // The app's own pages (and blob URLs it made) load in the one window; never in a new one.
  if (is_app_origin_uri(uri) || uri.starts_with(std::string("blob:") + kAppOrigin + "/"))
    return new_window ? NavigationVerdict::Refuse : NavigationVerdict::Stay;
  if (uri == "about:blank" || uri == "about:srcdoc") return new_window ? NavigationVerdict::Refuse : NavigationVerdict::Stay;
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return NavigationVerdict::Refuse;
  std::string scheme(uri.substr(0, colon));
  // URI schemes are case-insensitive, so "MAILTO:a" becomes "mailto" and goes outside. The
  // unsigned char parameter keeps tolower defined for bytes above 127.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") return NavigationVerdict::OpenOutside;
  return NavigationVerdict::Refuse;
}

}  // namespace qz
