/*
 * Decides whether a request to open a URL or a path may reach the launcher. A URL must match one
 * of the glob patterns in the scope; a path must lie strictly inside the courses folder, both as
 * written and after links are resolved. The Opener methods run the matching check first and call
 * the shared launcher only when it passes. Otherwise they return a failure that carries the
 * refusal text.
 */
#include "platform/opener.h"

#include <system_error>

#include "config/permissions.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

// Absolute, lexically normal, without a trailing separator.
std::optional<fs::path> normal_absolute(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  abs = abs.lexically_normal();
  // A trailing separator leaves an empty last component, which would count as one more step in
  // strictly_inside: "/srv/courses/" becomes "/srv/courses". The root has no relative part and
  // stays as it is.
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs;
}

// Compares whole components, so base /a/b rejects /a/bc, which a string prefix test would accept.
// The base itself is rejected too, because the candidate must have a component left over.
bool strictly_inside(const fs::path& base, const fs::path& candidate) {
  auto b = base.begin(), c = candidate.begin();
  for (; b != base.end(); ++b, ++c) {
    if (c == candidate.end() || *b != *c) return false;
  }
  return c != candidate.end();
}

}  // namespace

bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url) {
  for (const auto& p : patterns) {
    if (glob_match(p, url)) return true;
  }
  return false;
}

std::optional<fs::path> checked_course_path(const fs::path& courses_dir, std::string_view path) {
  // An embedded NUL would cut the path short once it is passed on as a C string, so the name
  // checked and the name opened could differ.
  if (courses_dir.empty() || path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const auto base = normal_absolute(courses_dir);
  const auto target = normal_absolute(fs::path(path));
  if (!base || !target || !strictly_inside(*base, *target)) return std::nullopt;
  // A link inside the folder must not lead out of it.
  std::error_code ec1, ec2;
  // The base is resolved as well, since the courses folder may itself be reached through a link. A
  // target whose last parts do not exist can still pass.
  fs::path real_base = fs::weakly_canonical(*base, ec1);
  fs::path real_target = fs::weakly_canonical(*target, ec2);
  if (ec1 || ec2 || !strictly_inside(real_base, real_target)) return std::nullopt;
  return real_target;
}

bool path_in_scope(const fs::path& courses_dir, std::string_view path) {
  return checked_course_path(courses_dir, path).has_value();
}

Opener::Opener(std::vector<std::string> url_scope, std::optional<fs::path> courses_dir,
               std::shared_ptr<Launcher> launcher)
    : url_scope_(std::move(url_scope)), courses_dir_(std::move(courses_dir)), launcher_(std::move(launcher)) {}

Result<void> Opener::open_url(const std::string& url) const {
  if (!url_in_scope(url_scope_, url)) return fail(not_allowed_url_text(url));
  return launcher_->open_uri(url);
}

// The launcher gets the link-free path that was checked, not the page's spelling: a link in the
// page's path could otherwise be swapped between the check and the launch.
Result<void> Opener::open_path(const std::string& path) const {
  const auto checked = courses_dir_ ? checked_course_path(*courses_dir_, path) : std::nullopt;
  if (!checked) return fail(not_allowed_path_text(path));
  return launcher_->open_file(*checked);
}

Result<void> Opener::reveal_item_in_dir(const std::string& path) const {
  const auto checked = courses_dir_ ? checked_course_path(*courses_dir_, path) : std::nullopt;
  if (!checked) return fail(not_allowed_path_text(path));
  return launcher_->reveal(*checked);
}

std::string not_allowed_url_text(std::string_view url) { return "Not allowed to open url " + std::string(url); }
std::string not_allowed_path_text(std::string_view path) { return "Not allowed to open path " + std::string(path); }

}  // namespace qz
