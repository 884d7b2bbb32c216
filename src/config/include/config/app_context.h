#pragma once
// The one fixed description of the desktop application that the host hands to the shell at start:
// names, version, the main window, icons, package information, the page permission list and the
// packaged front end. Built once per run from constants; nothing in it changes while the program runs.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/asset_table.h"
#include "config/permissions.h"

namespace qz {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

// The window-configuration keys of the shell. Keys left unset keep the shell's own default.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // an application page, served from the asset table
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool create = true;
  bool visible = true, focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false, hidden_title = false, accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool incognito = false;         // the web view's profile persists between runs
  bool use_https_scheme = false;  // the app-private origin keeps one scheme from version to version
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool allow_link_preview = true, general_autofill_enabled = true;
  std::optional<bool> devtools;  // unset: the shell's default for the build
};

struct WindowIcon {
  unsigned width = 0, height = 0;       // pixels
  std::span<const unsigned char> rgba;  // 8 bits per channel, rows top to bottom, no header
};

struct PackageInfo {
  std::string product_name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  WindowIcon default_window_icon;
  PackageInfo package_info;
  PermissionList permissions;
  std::span<const AssetEntry> assets;
};

// The configuration record of this build around the given asset table (held unchanged).
AppContext build_app_context(std::span<const AssetEntry> assets);

}  // namespace qz
