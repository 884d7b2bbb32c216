// The lesson video's files in the course folder. A lesson's first recording is "video-<lesson>.mp4"; each run
// after a resume writes "video-<lesson>-2.mp4", "-3", … beside it. The join makes one video of the runs before
// the upload, and "本节不录像" takes every run of the lesson away. The page names the lesson's first file; the
// runs are what the folder holds under that name, taken in the order of their numbers, so a run the page does
// not count (a gap left by a failed removal, a recorder started during a join) is neither lost nor kept.
//
// A join writes its video under a hidden name of its own and puts it in the first run's place only once it is
// whole. Just before that it writes a small record naming the later runs now inside the joined file and how to
// know the joined file; whatever stops the join after the rename (a kill, a closed window), the next join or
// removal of the lesson reads the record and takes those runs away first, so no sample is joined twice.
//
// One join works on a course folder at a time, across this program's threads and other instances of it: a join
// holds a lock on the course folder itself (flock on the folder, so no lock file stays behind) from before it
// looks at the folder until its last file is in place. A page reloaded during a join (the join goes on here), or
// a second program, that asks for another join meanwhile is answered at once with `kJoinBusy` and changes
// nothing: runs recorded since are joined by the next "结束", and nobody's live temporary or record is cleared.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "core/data_folder.h"
#include "core/fd_io.h"
#include "core/lesson_video_name.h"
#include "core/text_util.h"
#include "core/video_join.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

constexpr char kJoinFailed[] = "合并录像失败: ";
constexpr char kRemoveFailed[] = "删除录像失败: ";
constexpr char kRefusedNameText[] = "文件名不合法";
constexpr char kTemporarySuffix[] = ".join.tmp";
constexpr char kRecordSuffix[] = ".join.done";
constexpr char kJoinBusy[] = "本节录像正在合并，请等这次合并结束后再试";

struct RunName {
  std::string first;      // "video-<lesson>.mp4"
  std::string stem;       // "video-<lesson>"
  std::string extension;  // ".mp4"
};

// Only a lesson's video, as the page names its first run: any other file of the folder is no run of anything.
Result<RunName> run_name(const std::string& filename) {
  if (!is_lesson_video_name(filename)) return fail(std::string(kRefusedNameText) + ": " + filename);
  const std::size_t dot = filename.rfind('.');
  return RunName{filename, filename.substr(0, dot), filename.substr(dot)};
}

// The run number of `entry`: 1 for the lesson's first file, n for "<stem>-<n><extension>", 0 for anything else.
std::uint64_t run_number(const std::string& entry, const RunName& name) {
  if (entry == name.first) return 1;
  const std::string prefix = name.stem + "-";
  if (entry.size() <= prefix.size() + name.extension.size() || entry.rfind(prefix, 0) != 0) return 0;
  if (entry.compare(entry.size() - name.extension.size(), name.extension.size(), name.extension) != 0) return 0;
  const std::string digits = entry.substr(prefix.size(), entry.size() - prefix.size() - name.extension.size());
  if (digits.front() == '0') return 0;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size() || number < 2) return 0;
  return number;
}

// What a join leaves of itself: "." + first + "." + <its own mark> + ".join.tmp", and the joiner's work files
// beside it, that name followed by "-<digits>". Answers the name of the join's own temporary, or nothing.
std::optional<std::string> join_temporary_of(const std::string& entry, const RunName& name) {
  const std::string prefix = "." + name.first + ".";
  const std::string suffix = kTemporarySuffix;
  if (entry.rfind(prefix, 0) != 0) return std::nullopt;
  const std::size_t at = entry.rfind(suffix);
  if (at == std::string::npos || at < prefix.size() + 1) return std::nullopt;
  const std::string rest = entry.substr(at + suffix.size());
  if (!rest.empty() &&
      (rest.front() != '-' || rest.size() == 1 || rest.find_first_not_of("0123456789", 1) != std::string::npos))
    return std::nullopt;
  return entry.substr(0, at + suffix.size());
}

std::string record_name(const RunName& name) { return "." + name.first + kRecordSuffix; }

// Which file a name held when it was looked at; a file written to since, or another file of that name, differs.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A run must be a file of its own in the folder: a link or a folder planted there is not followed nor taken.
bool own_regular_file(const fs::path& p, Identity* identity = nullptr) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (identity != nullptr) *identity = identity_of(st);
  return true;
}

struct Run {
  std::uint64_t number;
  fs::path file;
  Identity listed;  // the file as the join found it: a run written to after that is not the run joined
};

// The lesson's runs in the folder, in the order of their numbers.
Result<std::vector<Run>> list_runs(const fs::path& dir, const RunName& name) {
  std::vector<Run> runs;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::uint64_t number = run_number(path_text(it->path().filename()), name);
    Identity listed;
    if (number != 0 && own_regular_file(it->path(), &listed)) runs.push_back({number, it->path(), listed});
  }
  if (ec) return fail(ec.message());
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.number < b.number; });
  return runs;
}

// A lesson recorded partly in the other container (the window's GStreamer changed between a crash and the resume)
// names its runs "video-<lesson>.mp4" and "video-<lesson>.webm" alike, each counted from 1: which came first
// cannot be told, so such a lesson is not joined and every run stays. Names the first run of the other kind.
Result<void> one_container(const fs::path& dir, const RunName& name) {
  const std::string other_extension = name.extension == ".mp4" ? ".webm" : ".mp4";
  const RunName other{name.stem + other_extension, name.stem, other_extension};
  Result<std::vector<Run>> others = list_runs(dir, other);
  if (!others) return fail(others.error());
  if (!others->empty())
    return fail("本节录像有一段是另一种格式（" + path_text(others->front().file.filename()) +
                "），无法合并，各段录像都已保留");
  return {};
}

Result<void> sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return fail(errno_text(err));
  return {};
}

bool unlink_or_gone(const fs::path& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; }

// Takes the folder's join lock without waiting (a join can take ten minutes) and answers the descriptor that holds
// it, which lets it go when closed, also when the program dies; an empty one means another join of the folder
// runs, here or in another instance of the program.
Result<Fd> lock_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Fd{};
    return fail(errno_text(err));
  }
  return Fd{fd};
}

// The joins running in this program, by their temporary file; a removal of the lesson meanwhile marks them
// given up, so that none puts the lesson's video back after the pupil chose not to be recorded. The same lock
// keeps every join's and removal's work on the lesson's file names (not the long join itself) one at a time.
struct LiveJoins {
  std::mutex lock;
  std::map<std::string, bool> given_up;
};

LiveJoins& live_joins() {
  static LiveJoins live;
  return live;
}

std::atomic<std::uint64_t> join_counter{0};

// Removes what joins that no longer run left of this lesson: their hidden temporaries. Called with the lock held.
void clear_leftovers(const fs::path& dir, const RunName& name, const LiveJoins& live) {
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<std::string> temporary = join_temporary_of(path_text(it->path().filename()), name);
    if (!temporary) continue;
    // A running join's temporary and work files are its own until it ends.
    if (live.given_up.count(path_text(dir / *temporary)) == 0) leftovers.push_back(it->path());
  }
  for (const fs::path& leftover : leftovers) ::unlink(leftover.c_str());
}

// The record a join writes before it puts the joined file in the first run's place.
struct JoinRecord {
  Identity joined;
  std::vector<std::pair<std::string, Identity>> taken;  // later runs inside the joined file
};

nlohmann::json identity_json(const Identity& id) {
  return nlohmann::json::array({id.device, id.inode, id.size, id.modified_ns});
}

bool read_identity(const nlohmann::json& j, Identity& id) {
  if (!j.is_array() || j.size() != 4) return false;
  for (const auto& part : j)
    if (!part.is_number_integer()) return false;
  id = {j[0].get<std::uint64_t>(), j[1].get<std::uint64_t>(), j[2].get<std::int64_t>(), j[3].get<std::int64_t>()};
  return true;
}

Result<void> write_record(const fs::path& file, const JoinRecord& record) {
  nlohmann::json taken = nlohmann::json::array();
  for (const auto& [name, id] : record.taken) taken.push_back({{"name", name}, {"identity", identity_json(id)}});
  const std::string text = nlohmann::json{{"joined", identity_json(record.joined)}, {"taken", taken}}.dump();
  Result<int> fd = open_regular_for_writing(file, O_TRUNC | O_NOFOLLOW);
  if (!fd) return fail(fd.error());
  Result<void> written = write_all(*fd, text.data(), text.size());
  if (written && ::fsync(*fd) != 0) written = fail(errno_text(errno));
  if (::close(*fd) != 0 && written) written = fail(errno_text(errno));
  return written;
}

// A record that cannot be read was cut while it was written, before the rename that would need it.
bool read_record(const fs::path& file, JoinRecord& record) {
  std::string text;
  if (!read_regular_file(file, text, false)) return false;
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("joined") || !read_identity(j["joined"], record.joined)) return false;
  if (!j.contains("taken") || !j["taken"].is_array()) return false;
  for (const auto& entry : j["taken"]) {
    Identity id;
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("identity") ||
        !read_identity(entry["identity"], id))
      return false;
    const std::string name = entry["name"].get<std::string>();
    if (!is_plain_file_name(name)) return false;
    record.taken.emplace_back(name, id);
  }
  return true;
}

// Takes away the later runs that an earlier join put into the first run's file and could not remove (it was
// killed, or the removal failed), then the record. A run that changed since is not the one joined and stays.
// Called with the lock held.
Result<void> finish_earlier_join(const fs::path& dir, const RunName& name) {
  const fs::path record_file = dir / record_name(name);
  struct stat st {};
  if (::lstat(record_file.c_str(), &st) != 0) return {};
  JoinRecord record;
  Identity first;
  if (read_record(record_file, record) && own_regular_file(dir / name.first, &first) &&
      first.device == record.joined.device && first.inode == record.joined.inode) {
    for (const auto& [run, id] : record.taken) {
      Identity now;
      if (own_regular_file(dir / run, &now) && now == id && !unlink_or_gone(dir / run)) return fail(errno_text(errno));
    }
  }
  if (!unlink_or_gone(record_file)) return fail(errno_text(errno));
  return sync_folder(dir);
}

// A hidden name no other join has: this program's id and a number of its own, claimed by creating the file.
Result<fs::path> claim_temporary(const fs::path& dir, const RunName& name) {
  for (;;) {
    const fs::path temporary = dir / ("." + name.first + "." + std::to_string(::getpid()) + "-" +
                                      std::to_string(join_counter.fetch_add(1)) + kTemporarySuffix);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return temporary;
    }
    if (errno != EEXIST) return fail(errno_text(errno));
  }
}

// A joiner that throws (memory running out on a damaged run) fails as any failed join does: its temporary and its
// place among the live joins go, and every run stays.
Result<void> join_without_throwing(const VideoJoiner& joiner, const std::vector<fs::path>& runs, const fs::path& out) {
  try {
    return joiner.join(runs, out);
  } catch (const std::bad_alloc&) {
    return fail("内存不足，录像未合并");
  } catch (const std::exception& e) {
    return fail(std::string("录像未合并: ") + e.what());
  }
}

}  // namespace

namespace cmd {

// `runs` is how many runs the page counted; the folder's own list decides what is joined.
CommandResult join_course_videos(const CommandEnv& env, const std::string& course_id, const std::string& filename,
                                 std::uint64_t runs) {
  Result<fs::path> dir = course_dir(env, course_id);
  if (!dir) return fail(dir.error());
  Result<RunName> name = run_name(filename);
  if (!name) return fail(kJoinFailed + name.error());
  if (runs == 0) return fail(std::string(kJoinFailed) + kNoRunToJoin);
  if (!env.video_joiner) return fail(std::string(kJoinFailed) + "本机不支持合并录像");
  Result<Fd> folder_lock = lock_folder(*dir);
  if (!folder_lock) return fail(kJoinFailed + folder_lock.error());
  if (!*folder_lock) return fail(std::string(kJoinFailed) + kJoinBusy);
  LiveJoins& live = live_joins();

  std::vector<Run> found;
  fs::path temporary;
  {
    std::lock_guard<std::mutex> held(live.lock);
    if (Result<void> finished = finish_earlier_join(*dir, *name); !finished)
      return fail(kJoinFailed + finished.error());
    clear_leftovers(*dir, *name, live);
    Result<std::vector<Run>> listed = list_runs(*dir, *name);
    if (!listed) return fail(kJoinFailed + listed.error());
    found = std::move(*listed);
    if (found.empty()) return fail(std::string(kJoinFailed) + "视频文件不存在: " + path_text(*dir / name->first));
    if (Result<void> one = one_container(*dir, *name); !one) return fail(kJoinFailed + one.error());
    Result<fs::path> claimed = claim_temporary(*dir, *name);
    if (!claimed) return fail(kJoinFailed + claimed.error());
    temporary = *claimed;
    live.given_up[path_text(temporary)] = false;
  }
  std::vector<fs::path> files;
  files.reserve(found.size());
  for (const Run& run : found) files.push_back(run.file);
  // Until the rename every run stays as it was, so a failed or interrupted join loses nothing; a join cut short
  // leaves only its hidden temporary, which is never taken for a whole video.
  Result<void> joined = join_without_throwing(*env.video_joiner, files, temporary);
  struct stat written {};
  if (joined) {
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0 || ::fstat(fd, &written) != 0) joined = fail(errno_text(errno));
    if (fd >= 0) ::close(fd);
  }
  if (joined && written.st_size == 0) joined = fail("合并后的录像为空");
  // Not one run held a sample (a disk full from the start, runs killed before their first chunk): the lesson has
  // no video, and its runs hold nothing worth keeping.
  const bool no_video = !joined && joined.error() == kNoRunToJoin;

  const fs::path first = *dir / name->first;
  const fs::path record_file = *dir / record_name(*name);
  std::lock_guard<std::mutex> held(live.lock);
  if (joined && live.given_up.at(path_text(temporary))) joined = fail("本节录像已删除");
  // Every run but the one in the first run's place goes once the joined file is there, so it must still be the
  // file the join read: a run written to meanwhile holds bytes the joined file lacks, and a run gone meanwhile (no
  // other join runs beside this one) was taken by something else, so the joined file is not the lesson's video.
  JoinRecord record{identity_of(written), {}};
  bool gone = false;
  bool changed = false;
  for (const Run& run : found) {
    Identity now;
    const bool there = own_regular_file(run.file, &now);
    if (!there) gone = true;
    if (there && now != run.listed) changed = true;
    if (run.number != 1) record.taken.emplace_back(path_text(run.file.filename()), run.listed);
  }
  if (no_video && !changed && !gone && !live.given_up.at(path_text(temporary))) {
    ::unlink(temporary.c_str());
    live.given_up.erase(path_text(temporary));
    for (const Run& run : found)
      if (!unlink_or_gone(run.file)) return fail(kJoinFailed + errno_text(errno));
    clear_leftovers(*dir, *name, live);
    (void)sync_folder(*dir);
    return std::uint64_t{0};
  }
  if (joined && gone) joined = fail("录像在合并时被移走，其余各段录像都已保留");
  if (joined && changed) joined = fail("录像在合并时又有写入，各段录像都已保留");
  if (joined && !record.taken.empty()) joined = write_record(record_file, record);
  if (joined && !record.taken.empty()) joined = sync_folder(*dir);
  if (joined && ::rename(temporary.c_str(), first.c_str()) != 0) joined = fail(errno_text(errno));
  if (!joined) {
    ::unlink(temporary.c_str());
    if (!record.taken.empty()) ::unlink(record_file.c_str());
    live.given_up.erase(path_text(temporary));
    return fail(kJoinFailed + joined.error());
  }
  live.given_up.erase(path_text(temporary));
  // The joined file is in place for good before any run goes; a run that cannot be removed now is taken away by
  // the next join or removal, as the record says.
  (void)sync_folder(*dir);
  bool all_gone = true;
  for (const Run& run : found)
    if (run.number != 1) all_gone = unlink_or_gone(run.file) && all_gone;
  if (all_gone && !record.taken.empty() && unlink_or_gone(record_file)) (void)sync_folder(*dir);
  return static_cast<std::uint64_t>(written.st_size);
}

CommandResult remove_course_videos(const CommandEnv& env, const std::string& course_id, const std::string& filename) {
  Result<fs::path> dir = course_dir(env, course_id);
  if (!dir) return fail(dir.error());
  Result<RunName> name = run_name(filename);
  if (!name) return fail(kRemoveFailed + name.error());
  Result<Fd> folder_lock = lock_folder(*dir);
  if (!folder_lock) return fail(kRemoveFailed + folder_lock.error());
  LiveJoins& live = live_joins();
  std::lock_guard<std::mutex> held(live.lock);

  // A join of this lesson still running here must not put its video back afterwards. A join that holds the
  // folder in another instance cannot be told so: its files are left to it, and the removal is refused.
  const std::string own_prefix = path_text(*dir / ("." + name->first + "."));
  bool joining_here = false;
  for (auto& [temporary, given_up] : live.given_up)
    if (temporary.rfind(own_prefix, 0) == 0) given_up = joining_here = true;
  if (!*folder_lock && !joining_here) return fail(std::string(kRemoveFailed) + kJoinBusy);

  std::vector<fs::path> runs;
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = path_text(it->path().filename());
    const bool run = run_number(entry, *name) != 0;
    const std::optional<std::string> temporary = join_temporary_of(entry, *name);
    if (!run && entry != record_name(*name) && !temporary) continue;
    // A folder of that name is not the lesson's video; a link is removed itself, never what it points to.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) continue;
    // A running join's own files: it removes them itself, given up by the mark above.
    if (temporary && live.given_up.count(path_text(*dir / *temporary)) != 0) continue;
    (run ? runs : leftovers).push_back(it->path());
  }
  if (ec) return fail(kRemoveFailed + ec.message());
  for (const fs::path& file : runs)
    if (!unlink_or_gone(file)) return fail(kRemoveFailed + errno_text(errno));
  for (const fs::path& file : leftovers)
    if (!unlink_or_gone(file)) return fail(kRemoveFailed + errno_text(errno));
  (void)sync_folder(*dir);
  return static_cast<std::uint64_t>(runs.size());
}

}  // namespace cmd

}  // namespace qz
