// The data folder, course folders and the course-file commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "commands/commands.h"
#include "test_files.h"

#include "core/data_folder.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;

namespace {

using qz::test::slurp;
using qz::test::spit;

// Collects relative paths, not contents, so a file overwritten in place leaves the set unchanged.
// Directory links are listed but not entered, and a missing root throws.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

class CourseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("qz-courses-" + std::to_string(std::random_device{}()));
    // Only the executable's folder is made here. The roaming and local folders do not exist yet,
    // so whatever appears there was created during the test.
    fs::create_directories(root_ / "app");
    env_.cloud_base_url = "https://cloud.example.cn";
    env_.folders = std::make_shared<qz::FixedFolderSource>(root_ / "app", root_ / "roaming", root_ / "local");
  }
  // `remove_all` deletes a symbolic link itself and not its target, so the tests that plant links
  // clean up without reaching through them.
  void TearDown() override { fs::remove_all(root_); }
  // Spelled out by hand rather than asked of a command, so the tests check the commands' paths
  // against an independent value.
  fs::path courses() const { return root_ / "app" / "data" / "courses"; }

  fs::path root_;
  qz::CommandEnv env_;
};

TEST_F(CourseFiles, DataFolderBesideTheExecutableOrPerUser) {
  qz::CommandResult out = qz::cmd::app_data_dir(env_);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), (root_ / "app" / "data").string());

  // "data" lying there as a file cannot become the folder: the per-user folder takes over.
  fs::remove_all(root_ / "app" / "data");
  spit(root_ / "app" / "data", "x");
  out = qz::cmd::ensure_course_dir(env_, "c1");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), (root_ / "roaming" / "澄穗" / "澄穗学员端" / "data" / "courses" / "c1").string());

  // Without an executable folder the same fallback; without the per-user folders there is none.
  qz::CommandEnv env = env_;
  env.folders = std::make_shared<qz::FixedFolderSource>(std::nullopt, root_ / "roaming", root_ / "local");
  EXPECT_EQ(qz::cmd::app_data_dir(env).value(), (root_ / "roaming" / "澄穗" / "澄穗学员端" / "data").string());
  // Roaming is still given here. The missing local folder alone is enough for the failure,
  // although the fallback path itself lies under roaming.
  env.folders = std::make_shared<qz::FixedFolderSource>(std::nullopt, root_ / "roaming", std::nullopt);
  EXPECT_EQ(qz::cmd::app_data_dir(env).error(), "无法确定应用数据目录");
  // The fallback cannot be created (a file in its way): the system's text.
  spit(root_ / "blocked", "x");
  env.folders = std::make_shared<qz::FixedFolderSource>(std::nullopt, root_ / "blocked", root_ / "local");
  out = qz::cmd::app_data_dir(env);
  EXPECT_FALSE(out.ok());
  // The wording depends on the system, so the test asks only for some text that is not the "cannot
  // determine" message.
  EXPECT_NE(out.error(), "");
  EXPECT_NE(out.error(), "无法确定应用数据目录");

  qz::prepare_data_folders(env_);
  EXPECT_TRUE(fs::is_directory(root_ / "roaming" / "澄穗" / "澄穗学员端" / "data" / "courses"));
}

TEST_F(CourseFiles, SanitisesCourseIds) {
  // Replacement goes by code point, not by byte: the four-byte emoji becomes a single "_". Letters
  // and numbers of any script shown here stay, but a combining accent does not. Different ids can
  // meet in one folder, since "a.b" gives "a_b" and underscores are kept. The NUL case passes an
  // explicit length because the literal would otherwise end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"数学-7年级 A/B", "数学-7年级_A_B"},
      {"a.b", "a_b"},
      {"..", "__"},
      {"a\\b:c", "a_b_c"},
      {"x_y", "x_y"},
      {"Ⅻ²٣", "Ⅻ²٣"},
      {"e\u0301", "e_"},
      {"😀", "_"},
      {std::string("a\0b", 3), "a_b"},
      {"", ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(qz::sanitize_course_id(id), name) << id;
  // The empty id is the courses folder itself.
  EXPECT_EQ(qz::cmd::ensure_course_dir(env_, "").value(), courses().string());
}

TEST_F(CourseFiles, RefusesNamesOutsideTheCourseFolder) {
  spit(root_ / "app" / "data" / "x", "outside");
  // Gives a climbing name something real to hit: "../x" from folder "c" leads to this file, so a
  // read that followed it would succeed instead of failing.
  spit(courses() / "x", "outside");
  // The folder exists before the loop, so the refusals cannot be blamed on a missing folder, and
  // the snapshots below do not change because of its creation.
  ASSERT_TRUE(qz::cmd::ensure_course_dir(env_, "c").ok());
  // Backslash and drive forms are refused on every platform, not just where they act as
  // separators. In the name with the embedded NUL, a C string would stop at "..", hence the
  // explicit length of 4.
  const std::string names[] = {"..\\x", "a/b",    "C:x", "",     ".", "..", std::string("..\0x", 4),
                               "../x",  "/etc/x", "x\n", "a\x7f"};
  for (const auto& name : names) {
    const std::set<std::string> before = tree(root_);
    qz::CommandResult save = qz::cmd::save_course_json(env_, "c", name, "{}");
    EXPECT_FALSE(save.ok()) << name;
    EXPECT_EQ(save.error(), "文件名不合法: " + name);
    qz::CommandResult append = qz::cmd::append_course_file_b64(env_, "c", name, "QUJD", true);
    EXPECT_EQ(append.error(), "打开文件失败: 文件名不合法") << name;
    EXPECT_EQ(qz::cmd::read_course_json(env_, "c", name).error(), "文件不存在或无法读取") << name;
    // A refused name is echoed as given. A valid name that is merely missing is reported with its
    // full path instead, as `SavesReadsAndFindsFiles` expects.
    EXPECT_EQ(qz::cmd::course_video_path(env_, "c", name).error(), "视频文件不存在: " + name) << name;
    EXPECT_EQ(tree(root_), before) << name;
    // The tree comparison sees names only, so the content needs its own check.
    EXPECT_EQ(slurp(root_ / "app" / "data" / "x"), "outside");
  }
}

// A later lesson's JSON replaces the earlier one only once it is whole: the earlier file is never cut open and
// rewritten in place, so a reader of it (or a crash in the middle of the write) still has the whole earlier
// text, and no half-written name is left beside it.
TEST_F(CourseFiles, ALaterSaveReplacesTheFileOnlyOnceItIsWhole) {
  ASSERT_TRUE(qz::cmd::save_course_json(env_, "c", "meta.json", "{\"lesson\": 1}").ok());
  const fs::path meta = courses() / "c" / "meta.json";
  // This descriptor stays on the first file even after the name points to another. Had the second
  // save truncated and rewritten the same file, the read below would return the new text.
  const int earlier = ::open(meta.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(earlier, 0);
  ASSERT_TRUE(qz::cmd::save_course_json(env_, "c", "meta.json", "{\"lesson\": 2, \"more\": true}").ok());
  char buffer[64] = {};
  const ssize_t n = ::pread(earlier, buffer, sizeof buffer - 1, 0);
  ::close(earlier);
  // A failed `pread` returns -1, which would turn into a huge length if cast directly; the guard
  // makes it an empty string and a plain mismatch.
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "{\"lesson\": 1}");
  EXPECT_EQ(slurp(meta), "{\"lesson\": 2, \"more\": true}");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(courses() / "c")) names.insert(entry.path().filename().string());
  // Catches a temporary file left in the folder after the replacement.
  EXPECT_EQ(names, std::set<std::string>{"meta.json"});
}

TEST_F(CourseFiles, SavesReadsAndFindsFiles) {
  qz::CommandResult saved = qz::cmd::save_course_json(env_, "数学 1", "meta.json", "{\n  \"a\": \"中\"\n}");
  ASSERT_TRUE(saved.ok()) << saved.error();
  const fs::path meta = courses() / "数学_1" / "meta.json";
  EXPECT_EQ(saved.value(), meta.string());
  // The line break and indentation come back unchanged: the text is stored as given, not parsed
  // and written out again.
  EXPECT_EQ(qz::cmd::read_course_json(env_, "数学 1", "meta.json").value(), "{\n  \"a\": \"中\"\n}");
  // The second text is shorter than the first, so any leftover tail of the old content would show.
  ASSERT_TRUE(qz::cmd::save_course_json(env_, "数学 1", "meta.json", "{}").ok());
  EXPECT_EQ(slurp(meta), "{}");

  EXPECT_EQ(qz::cmd::read_course_json(env_, "数学 1", "missing.json").error(), "文件不存在或无法读取");
  // These bytes are not valid UTF-8. Such a file gets the same error text as a missing one.
  spit(courses() / "数学_1" / "bad.json", "\xff\xfe");
  EXPECT_EQ(qz::cmd::read_course_json(env_, "数学 1", "bad.json").error(), "文件不存在或无法读取");

  // The lookup asks for an existing file and does not check the extension, so "meta.json" is found
  // as well.
  EXPECT_EQ(qz::cmd::course_video_path(env_, "数学 1", "meta.json").value(), meta.string());
  EXPECT_EQ(qz::cmd::course_video_path(env_, "数学 1", "video.webm").error(),
            "视频文件不存在: " + (courses() / "数学_1" / "video.webm").string());
}

TEST_F(CourseFiles, AppendsDecodedSlicesAndRefusesBadBase64) {
  const fs::path video = courses() / "c" / "video.webm";
  // The slices decode to "ABC" and "DE", and the empty one adds nothing, which makes "ABCDE". Only
  // the first truncates.
  ASSERT_TRUE(qz::cmd::append_course_file_b64(env_, "c", "video.webm", "QUJD", true).ok());
  ASSERT_TRUE(qz::cmd::append_course_file_b64(env_, "c", "video.webm", "REU=", false).ok());
  ASSERT_TRUE(qz::cmd::append_course_file_b64(env_, "c", "video.webm", "", false).ok());
  EXPECT_EQ(slurp(video), "ABCDE");

  // Decoding is strict: no missing padding, no whitespace and no URL-safe alphabet (45 is "-").
  // "QR==" fails because "R" is 17, binary 010001: its top two bits finish the byte "A" and the
  // remaining 0001 should be zero, as they are in "QQ==". Offsets count from zero, so the space
  // after "QUJD" is at 4.
  const std::pair<std::string, std::string> bad[] = {
      {"QUJ", "Invalid input length."},
      {"QUJD RA==", "Invalid symbol 32, offset 4."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QQ", "Invalid input length."},
      {"QR==", "Invalid padding or trailing bits."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},
  };
  for (const auto& [b64, why] : bad) {
    // The truncating case matters most: the slice has to be decoded before the file is opened for
    // truncation, or a bad first slice would wipe an existing video.
    for (bool truncate : {true, false}) {
      qz::CommandResult out = qz::cmd::append_course_file_b64(env_, "c", "video.webm", b64, truncate);
      EXPECT_EQ(out.error(), "base64 解码失败: " + why) << b64;
      EXPECT_EQ(slurp(video), "ABCDE") << b64;
    }
  }
  // An empty slice is valid input, and with truncation it still empties the file.
  ASSERT_TRUE(qz::cmd::append_course_file_b64(env_, "c", "video.webm", "", true).ok());
  EXPECT_EQ(fs::file_size(video), 0u);
}

TEST_F(CourseFiles, AnAppendThatFailsHalfWayLeavesTheFileAsItWas) {
  const fs::path video = courses() / "c" / "video-s.mp4";
  ASSERT_TRUE(qz::cmd::append_course_file_b64(env_, "c", "video-s.mp4", "QUJD", true).ok());
  // A file size limit just past the file stands for a full disk: the slice's first bytes go in, the rest fail.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error the command can report.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  // The file holds 3 bytes and the slice decodes to the 4 bytes "DEFG", so 2 of them fit below the
  // limit of 5. Only the soft limit is lowered, which lets the process raise it again afterwards.
  tight.rlim_cur = 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  qz::CommandResult out = qz::cmd::append_course_file_b64(env_, "c", "video-s.mp4", "REVGRw==", false);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(out.error().rfind("写入文件失败: ", 0), 0u) << out.error();
  // Not "ABCDE": the two bytes that did get in have to be taken back when the rest fails.
  EXPECT_EQ(slurp(video), "ABC");
  // The page sends the same slice again: once written whole it is there once.
  ASSERT_TRUE(qz::cmd::append_course_file_b64(env_, "c", "video-s.mp4", "REVGRw==", false).ok());
  // Had the partial bytes stayed, the retry would have produced "ABCDEDEFG".
  EXPECT_EQ(slurp(video), "ABCDEFG");
}

TEST_F(CourseFiles, AFolderHasAVideoUnderThePlainNameOrALessonsOwn) {
  // The refused names each miss one part of the rule: "video-notes.txt" has the wrong extension,
  // "summary-video.mp4" does not begin with "video", and "videos.mp4" has neither the plain name
  // nor the hyphen.
  const std::pair<const char*, bool> cases[] = {
      {"video.mp4", true},        {"video.webm", true},         {"video-s1.mp4", true}, {"video-s1-2.webm", true},
      {"video-notes.txt", false}, {"summary-video.mp4", false}, {"videos.mp4", false},
  };
  for (const auto& [name, expected] : cases) {
    // Clearing the folder leaves one course with one file, so entry 0 is that course and its flag
    // depends on this name alone.
    fs::remove_all(courses());
    spit(courses() / "c" / name, "v");
    qz::CommandResult out = qz::cmd::list_local_courses(env_);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out.value()[0]["has_video"], expected) << name;
  }
}

TEST_F(CourseFiles, ListsCoursesNewestFirst) {
  // Having no courses yet is a success with an empty array, not an error.
  EXPECT_EQ(qz::cmd::list_local_courses(env_).value(), nlohmann::ordered_json::array());
  spit(courses() / "older" / "meta.json", R"({"subject":"数学","chapter":"分数","started_at":"2024-05-01T09:00:00Z"})");
  // A subject that is not text is listed as an empty string, and the missing chapter likewise,
  // without losing the valid start time beside them.
  spit(courses() / "newer" / "meta.json", R"({"subject":7,"started_at":"2024-05-02T08:00:00Z"})");
  spit(courses() / "newer" / "summary.json", "{}");
  spit(courses() / "bare" / "video.webm", "v");
  // Unreadable metadata does not hide a course: it is listed with an empty start time.
  spit(courses() / "broken" / "meta.json", "{not json");
  spit(courses() / "prefix" / "meta.json", R"({"started_at":"2024-05-01"})");
  spit(courses() / "stray.json", "{}");
  // Neither this link nor the stray file counts as a course, so seven entries in the folder give a
  // list of five.
  fs::create_directory_symlink(courses() / "older", courses() / "link");

  qz::CommandResult out = qz::cmd::list_local_courses(env_);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out.value().size(), 5u);
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(out.value()[0].dump(),
            R"({"course_id":"newer","subject":"","chapter":"","started_at":"2024-05-02T08:00:00Z",)"
            R"("has_video":false,"has_summary":true})");
  EXPECT_EQ(out.value()[1]["course_id"], "older");
  EXPECT_EQ(out.value()[1]["chapter"], "分数");
  EXPECT_EQ(out.value()[2]["course_id"], "prefix");  // a text sorts after the shorter text it begins with
  // Both have an empty start time and sort last. Their order between themselves is not promised,
  // so they are compared as a set.
  std::set<std::string> last = {out.value()[3]["course_id"], out.value()[4]["course_id"]};
  EXPECT_EQ(last, (std::set<std::string>{"bare", "broken"}));
  for (int i : {3, 4}) {
    EXPECT_EQ(out.value()[i]["started_at"], "");
    EXPECT_EQ(out.value()[i]["has_video"], out.value()[i]["course_id"] == "bare");
  }
}

TEST_F(CourseFiles, FolderNamesThatAreNotUtf8AreShownWithReplacement) {
  // The byte 0xFF never occurs in valid UTF-8, and nlohmann's default `dump()` throws on such
  // text. The name must be repaired before it goes into the answer; here the one bad byte becomes
  // one U+FFFD.
  fs::create_directories(courses() / std::string("bad\xff"));
  qz::CommandResult out = qz::cmd::list_local_courses(env_);
  ASSERT_EQ(out.value().size(), 1u);
  EXPECT_EQ(out.value()[0]["course_id"], "bad\uFFFD");
}

}  // namespace

namespace {

// A link planted inside a course folder must not carry a write or a read outside it.
TEST_F(CourseFiles, LinksInsideACourseFolderAreNotFollowed) {
  spit(root_ / "outside.json", "outside");
  ASSERT_TRUE(qz::cmd::ensure_course_dir(env_, "c").ok());
  fs::create_symlink(root_ / "outside.json", courses() / "c" / "whiteboard.json");
  fs::create_symlink(root_ / "outside.json", courses() / "c" / "video.webm");
  // `create_symlink` does not make parent folders, so the stub file brings folder "d" into being
  // first.
  spit(courses() / "d" / "stub", "");
  fs::create_symlink(root_ / "outside.json", courses() / "d" / "meta.json");

  EXPECT_FALSE(qz::cmd::save_course_json(env_, "c", "whiteboard.json", "{}").ok());
  qz::CommandResult append = qz::cmd::append_course_file_b64(env_, "c", "video.webm", "QUJD", true);
  EXPECT_EQ(append.error().rfind("打开文件失败: ", 0), 0u) << append.error();
  EXPECT_EQ(qz::cmd::read_course_json(env_, "c", "whiteboard.json").error(), "文件不存在或无法读取");
  // The append asked for truncation, so a followed link would have emptied this file even if
  // nothing had been written afterwards.
  EXPECT_EQ(slurp(root_ / "outside.json"), "outside");

  // A course folder that is itself a link is not entered either.
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", courses() / "e");
  EXPECT_FALSE(qz::cmd::save_course_json(env_, "e", "meta.json", "{}").ok());
  EXPECT_FALSE(qz::cmd::append_course_file_b64(env_, "e", "video.webm", "QUJD", true).ok());
  // The link does lead to a real directory, so a plain "is it a directory" test that follows links
  // would accept it. The command has to look at the link itself.
  EXPECT_FALSE(qz::cmd::ensure_course_dir(env_, "e").ok());
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));

  // Until now the target was not JSON and would have given an empty subject even if read. With
  // valid metadata in it, a followed link would show up as "leaked".
  spit(root_ / "outside.json", R"({"subject":"leaked"})");
  qz::CommandResult listed = qz::cmd::list_local_courses(env_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  for (const auto& course : listed.value()) EXPECT_EQ(course["subject"], "") << course.dump();
}

// A FIFO in a course folder would hold the window's thread until something opened its other end: every
// file command answers at once with its failure text, whether or not a reader holds the pipe, and
// nothing goes into the pipe.
TEST_F(CourseFiles, AFifoInACourseFolderIsRefusedWithoutWaiting) {
  ASSERT_TRUE(qz::cmd::ensure_course_dir(env_, "c1").ok());
  const fs::path fifo = courses() / "c1" / "x.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // ENXIO is what a non-blocking open for writing reports on a FIFO without a reader. The same
  // text is expected with a reader present, when that open would succeed, so the refusal must also
  // rest on the file type.
  const std::string not_regular = std::generic_category().message(ENXIO);
  const struct {
    const char* what;
    std::function<qz::CommandResult()> call;
    std::string error;
  } cases[] = {
      {"save_course_json", [&] { return qz::cmd::save_course_json(env_, "c1", "x.json", "{}"); }, not_regular},
      {"append_course_file_b64 truncating",
       [&] { return qz::cmd::append_course_file_b64(env_, "c1", "x.json", "QUJD", true); },
       "打开文件失败: " + not_regular},
      {"append_course_file_b64 appending",
       [&] { return qz::cmd::append_course_file_b64(env_, "c1", "x.json", "QUJD", false); },
       "打开文件失败: " + not_regular},
      {"read_course_json", [&] { return qz::cmd::read_course_json(env_, "c1", "x.json"); }, "文件不存在或无法读取"},
  };
  for (const bool reader_open : {false, true}) {
    // `O_NONBLOCK` lets the read end open at once although no writer exists; without it the test
    // itself would hang here.
    const int reader = reader_open ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    for (const auto& c : cases) {
      // Declared outside the lambda so that the result is still there for the error check once the
      // call has ended.
      qz::CommandResult out;
      EXPECT_TRUE(qz::test::ends_without_waiting_on(fifo, [&] { out = c.call(); })) << c.what;
      EXPECT_EQ(out.error(), c.error) << c.what << (reader_open ? " (reader open)" : "");
    }
    if (reader >= 0) {
      char byte = 0;
      // An empty pipe gives 0 without a writer or -1 with one still open; a result of 1 would mean
      // that a command had written into it.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the pipe";
      ::close(reader);
    }
  }
  // The save must not have swapped the pipe for a regular file either, as replacing by rename
  // could do. `symlink_status` reports on the name itself without following a link.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

}  // namespace
