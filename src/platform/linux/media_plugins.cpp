/*
 * Puts the folder of bundled plugins beside the executable at the head of GStreamer's search path
 * by rewriting the process environment, so it has to run before GStreamer initialises and before
 * other threads use the environment.
 */
#include "platform/media_plugins.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

namespace qz {

// With `dir` "/d", a current value of "/a::/d:/b" gives "/d:/a:/b"; applying it again changes
// nothing. Entries are compared as text, so "/d/" would stay.
std::string with_plugin_dir_first(const std::optional<std::string>& current, const std::string& dir) {
  std::string path = dir;
  if (!current) return path;
  // GST_PLUGIN_PATH is a list separated by ':'; empty entries mean nothing and are dropped.
  std::string_view rest = *current;
  while (!rest.empty()) {
    const auto end = rest.find(':');
    const std::string_view entry = rest.substr(0, end);
    if (!entry.empty() && entry != dir) {
      path += ':';
      path += entry;
    }
    if (end == std::string_view::npos) break;
    // `end` is below the size here, so a trailing ':' just leaves `rest` empty and ends the loop.
    rest.remove_prefix(end + 1);
  }
  return path;
}

std::vector<PluginPathSetting> plugin_path_settings(const std::optional<std::string>& plugin_path,
                                                    const std::optional<std::string>& plugin_path_1_0,
                                                    const std::string& dir) {
  std::vector<PluginPathSetting> settings{{"GST_PLUGIN_PATH", with_plugin_dir_first(plugin_path, dir)}};
  // GStreamer reads the versioned name instead of the plain one whenever it is set, even empty.
  if (plugin_path_1_0) settings.push_back({"GST_PLUGIN_PATH_1_0", with_plugin_dir_first(plugin_path_1_0, dir)});
  return settings;
}

void use_bundled_media_plugins(const std::optional<std::filesystem::path>& executable_dir) {
  if (!executable_dir || executable_dir->empty()) return;
  const std::filesystem::path dir = *executable_dir / kMediaPluginsFolder;
  std::error_code ec;
  // With the error code, a folder that is missing or cannot be examined leaves the environment
  // untouched instead of throwing.
  if (!std::filesystem::is_directory(dir, ec)) return;
  const auto read = [](const char* name) {
    const char* value = std::getenv(name);
    // Copied because a later setenv may invalidate getenv's pointer; unset stays distinct from
    // empty.
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  for (const auto& [name, value] :
       plugin_path_settings(read("GST_PLUGIN_PATH"), read("GST_PLUGIN_PATH_1_0"), dir.string())) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace qz
