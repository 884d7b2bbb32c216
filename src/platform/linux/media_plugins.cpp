#include "platform/media_plugins.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

namespace qz {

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
    rest.remove_prefix(end + 1);
  }
  return path;
}

void use_bundled_media_plugins(const std::optional<std::filesystem::path>& executable_dir) {
  if (!executable_dir || executable_dir->empty()) return;
  const std::filesystem::path dir = *executable_dir / kMediaPluginsFolder;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return;
  const char* current = std::getenv("GST_PLUGIN_PATH");
  const std::string value =
      with_plugin_dir_first(current ? std::optional<std::string>(current) : std::nullopt, dir.string());
  ::setenv("GST_PLUGIN_PATH", value.c_str(), 1);
}

}  // namespace qz
