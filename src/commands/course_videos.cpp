// The lesson video's files in the course folder. A lesson's first recording is "video-<lesson>.mp4"; each run
// after a resume writes "video-<lesson>-2.mp4", "-3", … beside it. The join makes one video of the runs before
// the upload, and "本节不录像" takes every run of the lesson away. The page names the lesson's first file; the
// other names follow from it, and every one is checked as a plain name inside the course folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "commands/commands.h"
#include "core/data_folder.h"
#include "core/fd_io.h"
#include "core/text_util.h"
#include "core/video_join.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

constexpr char kJoinFailed[] = "合并录像失败: ";
constexpr char kRemoveFailed[] = "删除录像失败: ";
constexpr char kRefusedNameText[] = "文件名不合法";

struct RunName {
  std::string stem;       // "video-<lesson>"
  std::string extension;  // ".mp4"
};

// The lesson's first file names the stem and the extension of every run; a name without an extension has none.
Result<RunName> run_name(const std::string& filename) {
  if (!is_plain_file_name(filename)) return fail(std::string(kRefusedNameText) + ": " + filename);
  const std::size_t dot = filename.rfind('.');
  if (dot == 0 || dot == std::string::npos) return RunName{filename, ""};
  return RunName{filename.substr(0, dot), filename.substr(dot)};
}

std::string run_file_name(const RunName& name, std::uint64_t run) {
  return run == 1 ? name.stem + name.extension : name.stem + "-" + std::to_string(run) + name.extension;
}

// Whether `entry` is the lesson's first file or one of its later runs ("<stem>-<digits><extension>").
bool is_run_of(const std::string& entry, const RunName& name) {
  if (entry == name.stem + name.extension) return true;
  const std::string prefix = name.stem + "-";
  if (entry.size() <= prefix.size() + name.extension.size() || entry.rfind(prefix, 0) != 0) return false;
  if (entry.compare(entry.size() - name.extension.size(), name.extension.size(), name.extension) != 0) return false;
  const std::string digits = entry.substr(prefix.size(), entry.size() - prefix.size() - name.extension.size());
  if (digits.front() == '0') return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

// A run must be a file of its own in the folder: a link planted there is not followed.
bool is_own_regular_file(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace cmd {

CommandResult join_course_videos(const CommandEnv& env, const std::string& course_id, const std::string& filename,
                                 std::uint64_t runs) {
  Result<fs::path> dir = course_dir(env, course_id);
  if (!dir) return fail(dir.error());
  Result<RunName> name = run_name(filename);
  if (!name) return fail(kJoinFailed + name.error());
  if (runs == 0) return fail(std::string(kJoinFailed) + "没有可合并的录像");
  if (!env.video_joiner) return fail(std::string(kJoinFailed) + "本机不支持合并录像");

  std::vector<fs::path> files;
  for (std::uint64_t run = 1; run <= runs; ++run) {
    const fs::path file = *dir / run_file_name(*name, run);
    if (!is_own_regular_file(file)) return fail(std::string(kJoinFailed) + "视频文件不存在: " + path_text(file));
    files.push_back(file);
  }

  // The joined video is written beside the runs under a name of its own and takes the first run's place only once
  // it is whole; the later runs go after that. Until then every run stays as it was, so a failed or interrupted
  // join loses nothing, and a lesson resumed after a join records its next run beside the joined file.
  const fs::path first = files.front();
  const fs::path temporary = *dir / ("." + filename + "." + std::to_string(::getpid()) + ".join.tmp");
  Result<void> joined = env.video_joiner->join(files, temporary);
  if (joined) {
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0) joined = fail(errno_text(errno));
    if (fd >= 0) ::close(fd);
  }
  struct stat written {};
  if (joined && (::stat(temporary.c_str(), &written) != 0 || written.st_size == 0)) joined = fail("合并后的录像为空");
  if (joined && ::rename(temporary.c_str(), first.c_str()) != 0) joined = fail(errno_text(errno));
  if (!joined) {
    ::unlink(temporary.c_str());
    return fail(kJoinFailed + joined.error());
  }
  for (std::size_t i = 1; i < files.size(); ++i) ::unlink(files[i].c_str());
  return static_cast<std::uint64_t>(written.st_size);
}

CommandResult remove_course_videos(const CommandEnv& env, const std::string& course_id, const std::string& filename) {
  Result<fs::path> dir = course_dir(env, course_id);
  if (!dir) return fail(dir.error());
  Result<RunName> name = run_name(filename);
  if (!name) return fail(kRemoveFailed + name.error());

  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_run_of(path_text(it->path().filename()), *name)) continue;
    // A folder of that name is not the lesson's video; a link is removed itself, never what it points to.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(status)) found.push_back(it->path());
  }
  if (ec) return fail(kRemoveFailed + ec.message());
  for (const fs::path& file : found)
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(kRemoveFailed + errno_text(errno));
  return static_cast<std::uint64_t>(found.size());
}

}  // namespace cmd

}  // namespace qz
