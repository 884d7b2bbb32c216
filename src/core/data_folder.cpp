/*
 * Finds, and creates on demand, the folders that hold the program's data, and vets the names used
 * inside them. The lookups nest: course_dir calls courses_dir, which calls resolve_app_data_dir,
 * so asking for the innermost folder makes the outer ones too, and an outer failure text is passed
 * on unchanged. The text helpers share one loop, decoding UTF-8 with ICU and treating a negative
 * code point as ill-formed input.
 */
#include "core/data_folder.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <system_error>

#include "core/folders.h"
#include "core/settings.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

// create_directories reports success for an existing folder; anything else in the way is a failure.
std::error_code make_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return ec;
  // Two failures meet here: ec is set when the type lookup itself failed, and is clear when
  // something other than a folder was found.
  if (!fs::is_directory(p, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, c, error);
  (void)error;  // cannot happen: the buffer holds any scalar
  out.append(buf, static_cast<std::size_t>(len));
}

}  // namespace

Result<fs::path> resolve_app_data_dir(const CommandEnv& env) {
  if (!env.folders) return fail(kNoDataFolderText);
  if (auto exe = env.folders->executable_dir(); exe && !exe->empty()) {
    fs::path candidate = *exe / "data";
    // An error_code is false on success, so this returns the folder once it exists. A failure is
    // dropped on purpose, leaving the per-user folder to be tried.
    if (!make_folder(candidate)) return candidate;
  }
  auto roaming = env.folders->roaming_data_dir();
  auto local = env.folders->local_data_dir();
  if (!roaming || !local) return fail(kNoDataFolderText);
  fs::path fallback = *roaming / "澄穗" / "澄穗学员端" / "data";
  if (auto ec = make_folder(fallback)) return fail(ec.message());
  return fallback;
}

Result<fs::path> courses_dir(const CommandEnv& env) {
  Result<fs::path> data = resolve_app_data_dir(env);
  if (!data) return data;
  fs::path courses = *data / "courses";
  if (auto ec = make_folder(courses)) return fail(ec.message());
  return courses;
}

Result<fs::path> course_dir(const CommandEnv& env, std::string_view course_id) {
  Result<fs::path> courses = courses_dir(env);
  if (!courses) return courses;
  const std::string name = sanitize_course_id(course_id);
  // Only an empty id gets here, since sanitizing writes at least one character for any non-empty
  // input.
  if (name.empty()) return courses;
  fs::path dir = *courses / name;
  // An existing link to a folder passes make_folder, which follows links, so the link check below
  // is still needed.
  if (auto ec = make_folder(dir)) return fail(ec.message());
  // A link standing where the course folder belongs would carry every file of the course elsewhere;
  // the listing does not count it as a course either.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec)))
    return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
  return dir;
}

// Dots and slashes become "_", so the result is always a single path component: "../a 1" gives
// "___a_1".
std::string sanitize_course_id(std::string_view course_id) {
  std::string out;
  out.reserve(course_id.size());
  const auto* s = reinterpret_cast<const uint8_t*>(course_id.data());
  const auto length = static_cast<int32_t>(course_id.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence, which must not reach the property
    // lookups; it ends up as one "_".
    const int8_t type = c < 0 ? 0 : u_charType(c);
    const bool keep = c >= 0 && (c == '-' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                 type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER);
    if (keep) {
      append_utf8(out, c);
    } else {
      out += '_';
    }
  }
  return out;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Ill-formed UTF-8 is refused here rather than replaced, so an accepted name is used exactly
    // as given.
    if (c < 0 || c == '/' || c == '\\' || c == ':' || u_charType(c) == U_CONTROL_CHAR) return false;
  }
  return true;
}

std::string path_text(const fs::path& p) {
  const std::string& raw = p.native();
  std::string out;
  out.reserve(raw.size());
  const auto* s = reinterpret_cast<const uint8_t*>(raw.data());
  const auto length = static_cast<int32_t>(raw.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    append_utf8(out, c < 0 ? 0xFFFD : c);
  }
  return out;
}

void prepare_data_folders(const CommandEnv& env) {
  (void)courses_dir(env);
  // Runs even when the folders could not be made.
  remove_stale_settings_temporaries(env);
}

}  // namespace qz
