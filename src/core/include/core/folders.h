#pragma once
// Where the program may keep its files: the folder of the running executable and the per-user
// folders that stand in for the roaming and local application-data folders of Windows.
// The platform looks them up from the system; tests inject fixed folders.
#include <filesystem>
#include <optional>
#include <utility>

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
