/*
 * Finds the current user's home, data and state folders and the folder of the running program.
 * account_home_dir asks the user database alone; user_home_dir prefers HOME and falls back on it,
 * and the XDG lookups build on user_home_dir. Paths from the environment or the database count
 * only when they are absolute.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace qz {

namespace fs = std::filesystem;

std::optional<fs::path> account_home_dir() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found);
    // ERANGE means the entry did not fit: a 16384-byte buffer doubles until it reaches 1 MiB, and
    // a further ERANGE there ends as no home. The strings in entry point into buf, so the result
    // is copied into a path before buf goes.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

std::optional<fs::path> user_home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home);
  return account_home_dir();
}

namespace {

// An XDG base folder: the variable when it holds an absolute path (relative values are invalid by
// the XDG rules and are ignored), else the given place under the home folder.
std::optional<fs::path> xdg_dir(const char* variable, const char* under_home) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return fs::path(v);
  auto home = user_home_dir();
  if (!home) return std::nullopt;
  return *home / under_home;
}

class SystemFolderSource : public FolderSource {
 public:
  std::optional<fs::path> executable_dir() const override {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
    fs::path parent = exe.parent_path();
    // The root is its own parent, so a path without a real parent folder gives none.
    if (parent == exe) return std::nullopt;
    return parent;
  }
  std::optional<fs::path> roaming_data_dir() const override { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
  std::optional<fs::path> local_data_dir() const override { return xdg_dir("XDG_STATE_HOME", ".local/state"); }
};

}  // namespace

std::shared_ptr<const FolderSource> system_folder_source() { return std::make_shared<SystemFolderSource>(); }

}  // namespace qz
