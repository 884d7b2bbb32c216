#pragma once
// GStreamer elements the program brings for the web view's media engine. WebKitGTK's recorder needs an
// element that older GStreamer releases lack; the build then makes a plugin module of our own into the
// folder `kMediaPluginsFolder` beside the executable, and the web process (which inherits the program's
// environment) finds it through GST_PLUGIN_PATH.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

inline constexpr std::string_view kMediaPluginsFolder = "gst-plugins";

// The search path with `dir` first and the entries of `current` (a GST_PLUGIN_PATH value, or none) after
// it, in their order; `dir` is not repeated when `current` already names it.
std::string with_plugin_dir_first(const std::optional<std::string>& current, const std::string& dir);

struct PluginPathSetting {
  std::string name;
  std::string value;
};

// The variables to set so that GStreamer searches `dir` first, given the values of GST_PLUGIN_PATH and
// GST_PLUGIN_PATH_1_0 (none when unset). The versioned one is set only when it already is: GStreamer then
// reads it and not the plain one.
std::vector<PluginPathSetting> plugin_path_settings(const std::optional<std::string>& plugin_path,
                                                    const std::optional<std::string>& plugin_path_1_0,
                                                    const std::string& dir);

// Puts `executable_dir`/gst-plugins first on GStreamer's plugin search path when that folder exists (builds
// for GStreamer 1.24 and later make none). It changes the environment, so call it at the start of the
// program, before GTK or any other thread runs that may read the environment.
void use_bundled_media_plugins(const std::optional<std::filesystem::path>& executable_dir);

}  // namespace qz
