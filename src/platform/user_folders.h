#pragma once
// Where the program may keep its files: the folder of the running executable and the per-user
// folders that stand in for the roaming and local application-data folders of Windows.
// Real lookups come from the system; tests inject fixed folders.
#include <filesystem>
#include <memory>
#include <optional>

namespace qz {

class FolderSource {
 public:
  virtual ~FolderSource() = default;
  // The folder holding the running executable; none when it cannot be determined.
  virtual std::optional<std::filesystem::path> executable_dir() const = 0;
  // Per-user roaming application data (on Linux the XDG data folder); none when unknown.
  virtual std::optional<std::filesystem::path> roaming_data_dir() const = 0;
  // Per-user local application data (on Linux the XDG state folder); none when unknown.
  virtual std::optional<std::filesystem::path> local_data_dir() const = 0;
};

// The signed-in user's home folder from the password database (the environment may be set by anyone
// who starts the process, the account record may not); none when the account has no home.
std::optional<std::filesystem::path> account_home_dir();

// Looks the folders up afresh on every call.
std::shared_ptr<const FolderSource> system_folder_source();

// Fixed answers, for tests and embedding.
class FixedFolderSource : public FolderSource {
 public:
  FixedFolderSource(std::optional<std::filesystem::path> executable_dir,
                    std::optional<std::filesystem::path> roaming_data_dir,
                    std::optional<std::filesystem::path> local_data_dir)
      : exe_(std::move(executable_dir)), roaming_(std::move(roaming_data_dir)), local_(std::move(local_data_dir)) {}
  std::optional<std::filesystem::path> executable_dir() const override { return exe_; }
  std::optional<std::filesystem::path> roaming_data_dir() const override { return roaming_; }
  std::optional<std::filesystem::path> local_data_dir() const override { return local_; }

 private:
  std::optional<std::filesystem::path> exe_, roaming_, local_;
};

}  // namespace qz
