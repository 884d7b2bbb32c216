#pragma once
// Starting the user's default programs for a link or a file. Each platform brings its own launcher;
// tests record instead of launching.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace qz {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens a URL with the default program for its scheme.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // Opens a file or folder with the default program for its type.
  virtual Result<void> open_file(const std::filesystem::path& path) = 0;
  // Shows the item in the file manager.
  virtual Result<void> reveal(const std::filesystem::path& path) = 0;
};

}  // namespace qz
