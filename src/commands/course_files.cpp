// The course-file commands. Every name given by the page is checked to be a plain name inside its
// course folder before anything is read or written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "commands/commands.h"
#include "core/base64.h"
#include "core/data_folder.h"
#include "core/fd_io.h"
#include "core/lesson_video_name.h"
#include "core/text_util.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

constexpr char kUnreadableText[] = "文件不存在或无法读取";
constexpr char kRefusedNameText[] = "文件名不合法";
// A link planted in a course folder could point anywhere: reads do not follow it.
constexpr bool kNoLinks = false;

bool valid_utf8(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string meta_text(const nlohmann::json& meta, const char* key) {
  if (meta.is_object()) {
    auto it = meta.find(key);
    if (it != meta.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The lesson's video under its own name ("video-<lesson>.mp4", and "-2", "-3" after a resume) or the plain one.
bool has_video_file(const fs::path& folder) {
  if (entry_exists(folder / "video.mp4") || entry_exists(folder / "video.webm")) return true;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    const fs::path extension = it->path().extension();
    if (name.rfind("video-", 0) == 0 && (extension == ".mp4" || extension == ".webm")) return true;
  }
  return false;
}

}  // namespace

namespace cmd {

CommandResult app_data_dir(const CommandEnv& env) {
  Result<fs::path> data = resolve_app_data_dir(env);
  if (!data) return fail(data.error());
  return path_text(*data);
}

CommandResult ensure_course_dir(const CommandEnv& env, const std::string& course_id) {
  Result<fs::path> dir = course_dir(env, course_id);
  if (!dir) return fail(dir.error());
  return path_text(*dir);
}

CommandResult save_course_json(const CommandEnv& env, const std::string& course_id, const std::string& filename,
                               const std::string& content) {
  Result<fs::path> dir = course_dir(env, course_id);
  if (!dir) return fail(dir.error());
  if (!is_plain_file_name(filename)) return fail(std::string(kRefusedNameText) + ": " + filename);
  const fs::path file = *dir / filename;
  // A link is not followed, and a FIFO or device in the folder is refused instead of blocking the window.
  struct stat existing {};
  if (::lstat(file.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) return fail(errno_text(ELOOP));
    if (!S_ISREG(existing.st_mode)) return fail(errno_text(ENXIO));
  }
  // The new text goes to a name of its own and replaces the old file only once it is whole: a failed or
  // interrupted write (a full disk, a crash) leaves the earlier lesson's file as it was.
  const fs::path temporary = *dir / ("." + filename + "." + std::to_string(::getpid()) + ".tmp");
  Result<int> fd = open_regular_for_writing(temporary, O_TRUNC | O_NOFOLLOW);
  if (!fd) return fail(fd.error());
  Result<void> written = write_all(*fd, content.data(), content.size());
  if (written && ::fdatasync(*fd) != 0) written = fail(errno_text(errno));
  if (::close(*fd) != 0 && written) written = fail(errno_text(errno));
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = fail(errno_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return fail(written.error());
  }
  return path_text(file);
}

CommandResult read_course_json(const CommandEnv& env, const std::string& course_id, const std::string& filename) {
  Result<fs::path> dir = course_dir(env, course_id);
  if (!dir) return fail(dir.error());
  if (!is_plain_file_name(filename)) return fail(kUnreadableText);
  std::string text;
  if (!read_regular_file(*dir / filename, text, kNoLinks) || !valid_utf8(text)) return fail(kUnreadableText);
  return text;
}

CommandResult append_course_file_b64(const CommandEnv& env, const std::string& course_id, const std::string& filename,
                                     const std::string& b64, bool truncate) {
  Result<fs::path> dir = course_dir(env, course_id);
  if (!dir) return fail(dir.error());
  if (!is_plain_file_name(filename)) return fail(std::string("打开文件失败: ") + kRefusedNameText);
  // Decoded before the file is opened: a bad slice never truncates or extends the file.
  Result<std::vector<unsigned char>> bytes = decode_standard_base64(b64);
  if (!bytes) return fail("base64 解码失败: " + bytes.error());
  const fs::path file = *dir / filename;
  // A link in the course folder is not followed: the write stays inside the folder. A FIFO or device
  // there is refused instead of blocking the window.
  // A lesson's video run is begun by its first write, which cuts it: an append to a run that is not there is a
  // chunk arriving after the join took the run, and would begin a file without its headers.
  const bool create = truncate || !is_lesson_video_name(filename);
  Result<int> fd = open_regular_for_writing(file, O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND), create);
  if (!fd) return fail("打开文件失败: " + fd.error());
  // A slice that fails half-way (a full disk) is taken back out: the page sends the whole slice again, and
  // its first half written twice would break the video in the middle.
  struct stat before {};
  const bool sized = ::fstat(*fd, &before) == 0;
  Result<void> written = write_all(*fd, bytes->data(), bytes->size());
  if (!written && sized) (void)::ftruncate(*fd, before.st_size);
  if (::close(*fd) != 0 && written) written = fail(errno_text(errno));
  if (!written) return fail("写入文件失败: " + written.error());
  return path_text(file);
}

CommandResult course_video_path(const CommandEnv& env, const std::string& course_id, const std::string& filename) {
  Result<fs::path> dir = course_dir(env, course_id);
  if (!dir) return fail(dir.error());
  if (!is_plain_file_name(filename)) return fail("视频文件不存在: " + filename);
  const fs::path file = *dir / filename;
  if (!entry_exists(file)) return fail("视频文件不存在: " + path_text(file));
  return path_text(file);
}

CommandResult list_local_courses(const CommandEnv& env) {
  Result<fs::path> courses = courses_dir(env);
  if (!courses) return fail(courses.error());

  struct Entry {
    std::string started_at;
    nlohmann::ordered_json summary;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(*courses, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Links to folders are skipped as well: symlink_status does not follow them.
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(status)) continue;
    const fs::path folder = it->path();
    nlohmann::json meta;  // null when missing, unreadable or not JSON
    std::string text;
    if (read_regular_file(folder / "meta.json", text, kNoLinks)) meta = nlohmann::json::parse(text, nullptr, false);
    nlohmann::ordered_json summary = nlohmann::ordered_json::object();
    summary["course_id"] = path_text(folder.filename());
    summary["subject"] = meta_text(meta, "subject");
    summary["chapter"] = meta_text(meta, "chapter");
    summary["started_at"] = meta_text(meta, "started_at");
    summary["has_video"] = has_video_file(folder);
    summary["has_summary"] = entry_exists(folder / "summary.json");
    entries.push_back({meta_text(meta, "started_at"), std::move(summary)});
  }
  if (ec) return fail(ec.message());

  // Newest first by the text, compared bytewise; equal keys (and the empty ones, last) keep listing order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return b.started_at < a.started_at; });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& e : entries) list.push_back(std::move(e.summary));
  return list;
}

}  // namespace cmd

}  // namespace qz
