#pragma once
// The URL-opener facility: opens links and course files with the user's default programs, only within
// its scopes. Launching itself is the core's Launcher, so tests can record instead of launching.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher.h"
#include "core/result.h"

namespace qz {

// The launcher of the desktop session (GIO's default applications).
std::shared_ptr<Launcher> system_launcher();

// True when the whole URL matches one of the patterns ('*' matches any run of characters).
bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url);

// True when `path`, made absolute with its "." and ".." parts resolved (and again with symbolic links
// resolved), lies strictly inside `courses_dir`. An empty `courses_dir` admits nothing.
bool path_in_scope(const std::filesystem::path& courses_dir, std::string_view path);
// The same check, giving the path with its links resolved (the form that was found inside), or
// nothing when it lies outside.
std::optional<std::filesystem::path> checked_course_path(const std::filesystem::path& courses_dir,
                                                         std::string_view path);

class Opener {
 public:
  // `courses_dir`: the "courses" folder of this run's application data folder, resolved at start;
  // none when it could not be resolved (then no path may be opened).
  Opener(std::vector<std::string> url_scope, std::optional<std::filesystem::path> courses_dir,
         std::shared_ptr<Launcher> launcher);

  Result<void> open_url(const std::string& url) const;
  Result<void> open_path(const std::string& path) const;
  Result<void> reveal_item_in_dir(const std::string& path) const;

  const std::vector<std::string>& url_scope() const { return url_scope_; }

 private:
  std::vector<std::string> url_scope_;
  std::optional<std::filesystem::path> courses_dir_;
  std::shared_ptr<Launcher> launcher_;
};

std::string not_allowed_url_text(std::string_view url);    // "Not allowed to open url <u>"
std::string not_allowed_path_text(std::string_view path);  // "Not allowed to open path <p>"

}  // namespace qz
