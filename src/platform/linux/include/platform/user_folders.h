#pragma once
// The folders of the account running the program, looked up from the system (XDG folders, $HOME, the
// password database, /proc/self/exe).
#include <filesystem>
#include <memory>
#include <optional>

#include "core/folders.h"

namespace qz {

// The signed-in user's home folder from the password database (the environment may be set by anyone
// who starts the process, the account record may not); none when the account has no home.
std::optional<std::filesystem::path> account_home_dir();

// The home folder the per-user folders are found under: $HOME when it holds an absolute path, as GLib and
// the XDG rules take it (so HOME=/some/folder gives a clean profile there), else the account's home.
std::optional<std::filesystem::path> user_home_dir();

// Looks the folders up afresh on every call.
std::shared_ptr<const FolderSource> system_folder_source();

}  // namespace qz
