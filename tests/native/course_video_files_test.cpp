// The lesson video's files around the join, as a pupil's day leaves them: a gap in the run numbers, a join killed
// half-way or between its rename and its removal of the later runs, a join asked for while another holds the
// lesson's folder (a reloaded page, a second program), "本节不录像" while a join runs, and a chunk that arrives
// after the join took its run. The joiner here only strings the runs' texts together, so every case shows which
// runs went in, and in which order.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "core/video_join.h"
#include "platform/user_folders.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using qz::test::slurp;
using qz::test::spit;

// Joins by writing the runs' texts, "|" between them; `during` runs while the join is under way.
class TextJoiner : public qz::VideoJoiner {
 public:
  qz::Result<void> join(const std::vector<fs::path>& runs, const fs::path& out) const override {
    std::string text;
    for (const fs::path& run : runs) text += (text.empty() ? "" : "|") + slurp(run);
    spit(out, text);
    {
      std::lock_guard<std::mutex> held(lock);
      outs.push_back(out);
      inputs.push_back(runs.size());
    }
    if (during) during();
    if (!failure.empty()) return qz::fail(failure);
    return {};
  }
  std::function<void()> during;
  std::string failure;  // the joiner's cause, when it fails
  mutable std::mutex lock;
  mutable std::vector<fs::path> outs;
  mutable std::vector<std::size_t> inputs;
};

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// What the join's record says of a file, written as a join writes it just before its rename.
nlohmann::json identity(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return nlohmann::json::array({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                static_cast<std::int64_t>(st.st_size),
                                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
}

class CourseVideoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qz-video-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "app");
    env_.folders = std::make_shared<qz::FixedFolderSource>(root_ / "app", root_ / "roaming", root_ / "local");
    joiner_ = std::make_shared<TextJoiner>();
    env_.video_joiner = joiner_;
    folder_ = root_ / "app" / "data" / "courses" / "c1";
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path folder_;
  std::shared_ptr<TextJoiner> joiner_;
  qz::CommandEnv env_;
};

// The folder as a step of the day left it, before the next join.
struct LeftState {
  const char* label;
  std::map<std::string, std::string> files;
  std::uint64_t page_count;
  // A join killed after its rename: the first run holds the join of these runs, which are still there.
  std::vector<std::string> crashed_after_rename = {};
  // The record of a join killed before its rename: it names the runs, but the first run is still its own.
  bool crashed_before_rename = false;
  std::string joined;  // the first run's text afterwards
};

void PrintTo(const LeftState& c, std::ostream* os) { *os << c.label; }

class JoinAfter : public CourseVideoFiles, public ::testing::WithParamInterface<LeftState> {};

TEST_P(JoinAfter, EveryRunOnceInNumberOrderAndNothingLeftBehind) {
  const LeftState& c = GetParam();
  for (const auto& [name, text] : c.files) spit(folder_ / name, text);
  spit(folder_ / "notes.pdf", "pdf");
  if (!c.crashed_after_rename.empty()) {
    nlohmann::json taken = nlohmann::json::array();
    for (const std::string& run : c.crashed_after_rename)
      taken.push_back({{"name", run}, {"identity", identity(folder_ / run)}});
    spit(folder_ / ".video-s.mp4.join.done",
         nlohmann::json{{"joined", identity(folder_ / "video-s.mp4")}, {"taken", taken}}.dump());
  }
  if (c.crashed_before_rename) {
    // The joined file was still the hidden copy: the first run is its own file.
    const fs::path copy = folder_ / ".video-s.mp4.77-0.join.tmp";
    spit(copy, "a|b");
    nlohmann::json taken =
        nlohmann::json::array({{{"name", "video-s-2.mp4"}, {"identity", identity(folder_ / "video-s-2.mp4")}}});
    spit(folder_ / ".video-s.mp4.join.done", nlohmann::json{{"joined", identity(copy)}, {"taken", taken}}.dump());
  }

  const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", c.page_count);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(slurp(folder_ / "video-s.mp4"), c.joined);
  EXPECT_EQ(out.value(), c.joined.size());
  EXPECT_EQ(entries(folder_), (std::set<std::string>{"video-s.mp4", "notes.pdf"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, JoinAfter,
    ::testing::Values(
        LeftState{"gap in the numbers", {{"video-s.mp4", "a"}, {"video-s-3.mp4", "c"}}, 1, {}, false, "a|c"},
        LeftState{"numbers past nine, in number order",
                  {{"video-s.mp4", "a"}, {"video-s-2.mp4", "b"}, {"video-s-10.mp4", "j"}, {"video-s-9.mp4", "i"}},
                  4,
                  {},
                  false,
                  "a|b|i|j"},
        LeftState{"hidden copies of killed joins",
                  {{"video-s.mp4", "a"},
                   {"video-s-2.mp4", "b"},
                   {".video-s.mp4.4242.join.tmp", "half"},
                   {".video-s.mp4.51-7.join.tmp", "half"},
                   {".video-s.mp4.51-7.join.tmp-2", "a run encoded again"}},
                  2,
                  {},
                  false,
                  "a|b"},
        LeftState{"killed between the rename and the removal",
                  {{"video-s.mp4", "a|b|c"}, {"video-s-2.mp4", "b"}, {"video-s-3.mp4", "c"}},
                  3,
                  {"video-s-2.mp4", "video-s-3.mp4"},
                  false,
                  "a|b|c"},
        LeftState{"killed after removing some of the joined runs",
                  {{"video-s.mp4", "a|b|c"}, {"video-s-3.mp4", "c"}},
                  3,
                  {"video-s-3.mp4"},
                  false,
                  "a|b|c"},
        LeftState{"killed before the rename, its record already written",
                  {{"video-s.mp4", "a"}, {"video-s-2.mp4", "b"}},
                  2,
                  {},
                  true,
                  "a|b"},
        // Run 1 went with a removal that failed half-way: the lowest run found takes its place and goes itself.
        LeftState{
            "first run gone, later runs left", {{"video-s-3.mp4", "c"}, {"video-s-5.mp4", "e"}}, 1, {}, false, "c|e"}),
    [](const ::testing::TestParamInfo<LeftState>& info) { return std::to_string(info.index); });

TEST_F(CourseVideoFiles, RunsWithoutOneSampleAreNoVideoAndGoWithTheLessonsLeftovers) {
  // A disk full from the start: every run 0 bytes or headers only, and a killed join's copy beside them.
  for (const char* name : {"video-s.mp4", "video-s-2.mp4", "video-s-4.mp4", ".video-s.mp4.51-7.join.tmp"})
    spit(folder_ / name, "");
  spit(folder_ / "notes.pdf", "pdf");
  joiner_->failure = qz::kNoRunToJoin;

  const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), 0u);
  EXPECT_EQ(entries(folder_), std::set<std::string>{"notes.pdf"});
}

TEST_F(CourseVideoFiles, AJoinerThatThrowsFailsTheJoinAndLeavesNothingOfItBehind) {
  // Memory running out while a damaged run is read: the join fails as any other, every run stays, and its copy goes
  // now or with the next join, which no longer counts it among the running ones.
  spit(folder_ / "video-s.mp4", "a");
  spit(folder_ / "video-s-2.mp4", "b");
  joiner_->during = [] { throw std::bad_alloc(); };
  qz::CommandResult out = qz::fail("not run");
  EXPECT_NO_THROW(out = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2));
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(slurp(folder_ / "video-s.mp4") + "|" + slurp(folder_ / "video-s-2.mp4"), "a|b");

  joiner_->during = nullptr;
  const qz::CommandResult again = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(entries(folder_), std::set<std::string>{"video-s.mp4"});
}

// A run written to while the join reads the runs (the last chunks of a recorder still stopping) holds bytes the
// joined file lacks: the join fails and keeps every run as it is, whatever the joiner answered.
struct WrittenDuring {
  const char* label;
  const char* run;
  const char* failure;
};

void PrintTo(const WrittenDuring& c, std::ostream* os) { *os << c.label; }

class RunWrittenDuringTheJoin : public CourseVideoFiles, public ::testing::WithParamInterface<WrittenDuring> {};

TEST_P(RunWrittenDuringTheJoin, KeepsEveryRunWithItsBytes) {
  const WrittenDuring& c = GetParam();
  spit(folder_ / "video-s.mp4", "a");
  spit(folder_ / "video-s-2.mp4", "b");
  joiner_->failure = c.failure;
  joiner_->during = [&] { std::ofstream(folder_ / c.run, std::ios::binary | std::ios::app) << "+late"; };

  const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(entries(folder_), (std::set<std::string>{"video-s.mp4", "video-s-2.mp4"}));
  EXPECT_EQ(slurp(folder_ / "video-s.mp4") + "|" + slurp(folder_ / "video-s-2.mp4"),
            std::string(c.run) == "video-s.mp4" ? "a+late|b" : "a|b+late");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunWrittenDuringTheJoin,
    ::testing::Values(WrittenDuring{"a later run, joined", "video-s-2.mp4", ""},
                      WrittenDuring{"the first run, joined", "video-s.mp4", ""},
                      WrittenDuring{"a later run, no sample before", "video-s-2.mp4", qz::kNoRunToJoin}),
    [](const ::testing::TestParamInfo<WrittenDuring>& info) { return std::to_string(info.index); });

TEST_F(CourseVideoFiles, ARunRecordedAgainUnderAJoinedNameIsNotTakenForTheJoinedOne) {
  // The record of a killed join names run 2; the next recording took that free name again before the next join.
  spit(folder_ / "video-s.mp4", "a|b");
  spit(folder_ / "video-s-2.mp4", "b");
  nlohmann::json taken =
      nlohmann::json::array({{{"name", "video-s-2.mp4"}, {"identity", identity(folder_ / "video-s-2.mp4")}}});
  spit(folder_ / ".video-s.mp4.join.done",
       nlohmann::json{{"joined", identity(folder_ / "video-s.mp4")}, {"taken", taken}}.dump());
  fs::remove(folder_ / "video-s-2.mp4");
  spit(folder_ / "video-s-2.mp4", "new run");

  const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(slurp(folder_ / "video-s.mp4"), "a|b|new run");
}

constexpr char kBusyJoin[] = "合并录像失败: 本节录像正在合并，请等这次合并结束后再试";

TEST_F(CourseVideoFiles, AJoinAskedForWhileAnotherRunsChangesNothingAndTheNextTakesEveryRun) {
  // A page reloaded during its join: the join goes on here, the new page records run 3 and presses "结束".
  spit(folder_ / "video-s.mp4", "a");
  spit(folder_ / "video-s-2.mp4", "b");
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  bool first_inside = false;
  bool first_done = false;
  bool second_done = false;
  bool second_inside = false;
  joiner_->during = [&] {
    std::unique_lock<std::mutex> held(m);
    if (calls++ == 0) {
      first_inside = true;
      cv.notify_all();
      cv.wait(held, [&] { return second_done || second_inside; });
    } else {
      second_inside = true;
      cv.notify_all();
      cv.wait(held, [&] { return first_done; });
    }
  };
  qz::CommandResult first = qz::fail("not run");
  std::thread a([&] {
    first = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
    std::lock_guard<std::mutex> held(m);
    first_done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> held(m);
    cv.wait(held, [&] { return first_inside; });
  }
  spit(folder_ / "video-s-3.mp4", "c");
  const qz::CommandResult second = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 3);
  {
    std::lock_guard<std::mutex> held(m);
    second_done = true;
    cv.notify_all();
  }
  a.join();

  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_FALSE(second.ok()) << "a join beside another answered " << second.value().dump()
                            << " while run 3 was never joined";
  EXPECT_EQ(second.error(), kBusyJoin);
  EXPECT_EQ(slurp(folder_ / "video-s.mp4"), "a|b");
  EXPECT_EQ(slurp(folder_ / "video-s-3.mp4"), "c");

  joiner_->during = nullptr;
  const qz::CommandResult next = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(slurp(folder_ / "video-s.mp4"), "a|b|c");
  EXPECT_EQ(entries(folder_), (std::set<std::string>{"video-s.mp4"}));
}

TEST_F(CourseVideoFiles, AJoinInAnotherProgramKeepsTheFolderItsOwnUntilItEnds) {
  spit(folder_ / "video-s.mp4", "a");
  spit(folder_ / "video-s-2.mp4", "b");
  // The other program's join: its live copy, its record just written, and its hold on the course folder.
  spit(folder_ / ".video-s.mp4.4242-0.join.tmp", "a|");
  spit(folder_ / ".video-s.mp4.join.done", "{");
  const std::set<std::string> before = entries(folder_);
  const int other = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

  const qz::CommandResult joined = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  const qz::CommandResult removed = qz::cmd::remove_course_videos(env_, "c1", "video-s.mp4");
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), kBusyJoin);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "删除录像失败: 本节录像正在合并，请等这次合并结束后再试");
  EXPECT_TRUE(joiner_->outs.empty());
  EXPECT_EQ(entries(folder_), before);
  EXPECT_EQ(slurp(folder_ / ".video-s.mp4.4242-0.join.tmp"), "a|");
  EXPECT_EQ(slurp(folder_ / "video-s-2.mp4"), "b");

  // Once that program is gone (its lock goes with it), what it left is a killed join's and is cleared.
  ::close(other);
  const qz::CommandResult after = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(slurp(folder_ / "video-s.mp4"), "a|b");
  EXPECT_EQ(entries(folder_), (std::set<std::string>{"video-s.mp4"}));
}

TEST_F(CourseVideoFiles, RemovalWhileAJoinRunsLeavesNoVideoOfTheLesson) {
  spit(folder_ / "video-s.mp4", "a");
  spit(folder_ / "video-s-2.mp4", "b");
  qz::CommandResult removed = qz::fail("not run");
  joiner_->during = [&] { removed = qz::cmd::remove_course_videos(env_, "c1", "video-s.mp4"); };

  const qz::CommandResult out = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(out.ok()) << "the join must not put back a video the pupil chose not to keep";
  EXPECT_EQ(entries(folder_), std::set<std::string>{});
}

TEST_F(CourseVideoFiles, RemovalTakesTheLessonsRunsAndWhatKilledJoinsLeft) {
  for (const char* name :
       {"video-s.mp4", "video-s-2.mp4", "video-s-5.mp4", ".video-s.mp4.4242.join.tmp", ".video-s.mp4.9-1.join.tmp",
        ".video-s.mp4.9-1.join.tmp-1", ".video-s.mp4.join.done", ".video-t.mp4.1-0.join.tmp", "video-t.mp4",
        ".notes.pdf.12.tmp", ".video-s.mp4.9-1.join.tmp-x"})
    spit(folder_ / name, name);
  const qz::CommandResult out = qz::cmd::remove_course_videos(env_, "c1", "video-s.mp4");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), 3u);
  EXPECT_EQ(entries(folder_), (std::set<std::string>{".video-t.mp4.1-0.join.tmp", "video-t.mp4", ".notes.pdf.12.tmp",
                                                     ".video-s.mp4.9-1.join.tmp-x"}));
}

struct NameCase {
  const char* name;
  bool taken;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RemovalNames : public CourseVideoFiles, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RemovalNames, OnlyALessonsVideoNameIsTaken) {
  const NameCase& c = GetParam();
  const fs::path file = folder_ / c.name;
  const fs::path sibling = folder_ / (file.stem().string() + "-2" + file.extension().string());
  spit(file, "x");
  spit(sibling, "y");
  const qz::CommandResult out = qz::cmd::remove_course_videos(env_, "c1", c.name);
  const qz::CommandResult join = qz::cmd::join_course_videos(env_, "c1", c.name, 1);
  if (c.taken) {
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(sibling));
    return;
  }
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), std::string("删除录像失败: 文件名不合法: ") + c.name);
  ASSERT_FALSE(join.ok());
  EXPECT_EQ(join.error(), std::string("合并录像失败: 文件名不合法: ") + c.name);
  EXPECT_EQ(slurp(file), "x");
  EXPECT_EQ(slurp(sibling), "y");
}

INSTANTIATE_TEST_SUITE_P(Table, RemovalNames,
                         ::testing::Values(NameCase{"notes.pdf", false}, NameCase{"reference_a.pdf", false},
                                           NameCase{"video.webm", false}, NameCase{"video-.mp4", false},
                                           NameCase{"video-s.txt", false}, NameCase{"summary.json", false},
                                           NameCase{"video-s.mp4", true}, NameCase{"video-local-1.webm", true}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::to_string(info.index); });

struct AppendCase {
  const char* label;
  const char* name;
  bool there_before;
  bool truncate;
  bool written;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.label; }

class AppendToRun : public CourseVideoFiles, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendToRun, AChunkForARunTheJoinTookIsRefused) {
  const AppendCase& c = GetParam();
  if (c.there_before) spit(folder_ / c.name, "AB");
  const qz::CommandResult out = qz::cmd::append_course_file_b64(env_, "c1", c.name, "Q0Q=", c.truncate);
  if (!c.written) {
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().rfind("打开文件失败: ", 0), 0u) << out.error();
    EXPECT_FALSE(fs::exists(folder_ / c.name)) << "a run without its headers must not begin";
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(slurp(folder_ / c.name), c.there_before && !c.truncate ? "ABCD" : "CD");
}

INSTANTIATE_TEST_SUITE_P(Table, AppendToRun,
                         ::testing::Values(AppendCase{"late chunk, run taken", "video-s-2.mp4", false, false, false},
                                           AppendCase{"late chunk, webm", "video-s.webm", false, false, false},
                                           AppendCase{"a run's first write", "video-s-2.mp4", false, true, true},
                                           AppendCase{"a run's next write", "video-s-2.mp4", true, false, true},
                                           AppendCase{"a document's slice", "reference_a.pdf", false, false, true},
                                           AppendCase{"the plain video", "video.webm", false, false, true}),
                         [](const ::testing::TestParamInfo<AppendCase>& info) { return std::to_string(info.index); });

}  // namespace
