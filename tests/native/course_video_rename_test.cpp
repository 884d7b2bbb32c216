// A join stopped right after its joined file took the first run's place, before the later runs went: the next
// join must finish the first from the record it left, not join those runs a second time. The stop is a removal
// that fails (a file the system will not let go of), put into the program's own calls to unlink: a join killed
// at that moment leaves the folder just so.
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "commands/commands.h"
#include "course_folder.h"
#include "gst_runs.h"
#include "media_probe.h"
#include "platform/user_folders.h"
#include "platform/video_join.h"

namespace fs = std::filesystem;

namespace {

// The one path whose removal fails while it is set.
std::string refused_removal;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): the fault's switch

}  // namespace

// Every unlink of this test program comes here first; all but the refused path go on to the system.
extern "C" int unlink(const char* path) noexcept {
  if (!refused_removal.empty() && refused_removal == path) {
    errno = EBUSY;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

namespace {

using qz::test::count;
using qz::test::entries;
using qz::test::packets;
using qz::test::track_end;

// A run of `seconds` of test picture (10 frames a second) and tone, as the window's recorder writes it.
void make_run(const fs::path& file, int seconds) {
  const std::string description =
      "videotestsrc num-buffers=" + std::to_string(seconds * 10) +
      " ! video/x-raw,width=320,height=240,framerate=10/1 ! openh264enc ! h264parse"
      " ! mp4mux name=mux fragment-duration=1000 ! filesink name=out audiotestsrc num-buffers=" +
      std::to_string(seconds * 48000 / 1024) +
      " samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=1 ! voaacenc ! aacparse ! mux.";
  qz::test::play_into_file(description, file, 60);
}

class JoinStoppedAfterItsRename : public qz::test::CourseFolderTest {
 protected:
  void TearDown() override {
    refused_removal.clear();
    CourseFolderTest::TearDown();
  }
};

TEST_F(JoinStoppedAfterItsRename, TheNextJoinGivesEverySampleOnce) {
  make_run(folder_ / "video-s.mp4", 2);
  make_run(folder_ / "video-s-2.mp4", 3);
  const std::size_t pictures =
      count(packets(folder_ / "video-s.mp4"), "video") + count(packets(folder_ / "video-s-2.mp4"), "video");

  refused_removal = (folder_ / "video-s-2.mp4").string();
  const qz::CommandResult first = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(fs::exists(folder_ / "video-s-2.mp4")) << "the join was to stop before the later run went";
  refused_removal.clear();

  const qz::CommandResult again = qz::cmd::join_course_videos(env_, "c1", "video-s.mp4", 2);
  ASSERT_TRUE(again.ok()) << again.error();
  const std::vector<qz::test::Packet> all = packets(folder_ / "video-s.mp4");
  EXPECT_EQ(count(all, "video"), pictures) << "every picture of both runs, once";
  EXPECT_NEAR(track_end(all, "video"), 5.0, 0.2) << "as long as both runs";
  EXPECT_EQ(entries(folder_), std::set<std::string>{"video-s.mp4"}) << "the later run and the record are gone";
}

}  // namespace
