// The join's time for a long lesson: three runs made with the window's own recording pipeline, the second in
// another picture size (a camera changed after a crash, so that run is encoded again), joined by the program's
// joiner, next to a plain copy of the same bytes on the same disk. Figures only: nothing here passes or fails.
//   join-bench --dir DIR [--minutes 45] [--width 320] [--height 240] [--fps 10] [--webm]
// The runs are made at a low picture size and frame rate to keep their making short; the window's recorder asks
// for 1.2 Mbit/s of picture and 96 kbit/s of sound, and so do these.
#include <fcntl.h>
#include <gst/gst.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/video_join.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path dir;
  int minutes = 45;
  int width = 320;
  int height = 240;
  int fps = 10;
  bool webm = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One run of `seconds` recorded as the window records: H.264 and AAC in MP4 fragments of one second, or (a WebKit
// on a newer GStreamer) VP8 and Vorbis into a WebM stream.
bool make_run(const Options& o, const fs::path& file, int seconds, int width, int height) {
  const std::string picture = "videotestsrc num-buffers=" + std::to_string(seconds * o.fps) +
                              " pattern=snow ! video/x-raw,width=" + std::to_string(width) +
                              ",height=" + std::to_string(height) + ",framerate=" + std::to_string(o.fps) + "/1 ! ";
  const std::string tone = "audiotestsrc num-buffers=" + std::to_string(seconds * 48000 / 1024) +
                           " samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=1 ! ";
  const std::string description =
      o.webm
          ? "webmmux name=mux streamable=true ! filesink name=out " + picture +
                "vp8enc target-bitrate=1200000 deadline=1 ! mux. " + tone + "vorbisenc bitrate=96000 ! mux."
          : "mp4mux name=mux fragment-duration=1000 ! filesink name=out " + picture +
                "openh264enc bitrate=1200000 ! h264parse ! mux. " + tone + "voaacenc bitrate=96000 ! aacparse ! mux.";
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (pipeline == nullptr || err != nullptr) {
    std::fprintf(stderr, "pipeline: %s\n", err != nullptr ? err->message : "?");
    return false;
  }
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  g_object_set(out, "location", file.c_str(), nullptr);
  gst_object_unref(out);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg != nullptr) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

bool sync_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The runs' bytes written one after another into `out` and brought to disk, as the join's copy must be.
bool plain_copy(const std::vector<fs::path>& runs, const fs::path& out) {
  std::FILE* to = std::fopen(out.c_str(), "wb");
  if (to == nullptr) return false;
  std::vector<char> buffer(std::size_t{1} << 20);
  bool ok = true;
  for (const fs::path& run : runs) {
    std::FILE* from = std::fopen(run.c_str(), "rb");
    if (from == nullptr) {
      ok = false;
      break;
    }
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), from)) > 0)
      ok = ok && std::fwrite(buffer.data(), 1, n, to) == n;
    std::fclose(from);
  }
  ok = std::fclose(to) == 0 && ok;
  return ok && sync_file(out);
}

// Drops what the page cache holds of the runs, where the system lets us, so both readings start from the disk.
void drop_cached(const std::vector<fs::path>& runs) {
  for (const fs::path& run : runs) {
    const int fd = ::open(run.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

double megabytes(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--dir")
      o.dir = next();
    else if (arg == "--minutes")
      o.minutes = std::atoi(next().c_str());
    else if (arg == "--width")
      o.width = std::atoi(next().c_str());
    else if (arg == "--height")
      o.height = std::atoi(next().c_str());
    else if (arg == "--fps")
      o.fps = std::atoi(next().c_str());
    else if (arg == "--webm")
      o.webm = true;
  }
  if (o.dir.empty() || o.minutes < 3 || o.width < 16 || o.height < 16 || o.fps < 1) {
    std::fprintf(stderr,
                 "usage: join-bench --dir DIR [--minutes 45] [--width 320] [--height 240] [--fps 10] [--webm]\n");
    return 2;
  }
  gst_init(&argc, &argv);
  fs::remove_all(o.dir);
  fs::create_directories(o.dir);
  const std::string ext = o.webm ? ".webm" : ".mp4";
  // Three runs of a lesson cut by two crashes: 20, 15 and 10 minutes of 45, the second from another camera.
  const int total = o.minutes * 60;
  const std::array<int, 3> lengths{total * 4 / 9, total / 3, total - total * 4 / 9 - total / 3};
  const int other_width = (o.width * 3 / 4) & ~1;
  const int other_height = (o.height * 3 / 4) & ~1;
  std::vector<fs::path> runs;
  std::uintmax_t bytes = 0;
  const auto made = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    runs.push_back(o.dir / ("video-bench" + (i == 0 ? std::string() : "-" + std::to_string(i + 1)) + ext));
    const bool other = i == 1;
    if (!make_run(o, runs.back(), lengths[i], other ? other_width : o.width, other ? other_height : o.height)) {
      std::fprintf(stderr, "making run %zu failed\n", i + 1);
      return 1;
    }
    bytes += fs::file_size(runs.back());
  }
  std::printf("lesson: %d min in 3 runs (%d, %d, %d s), %s made with the window's pipeline (%s)\n", o.minutes,
              lengths[0], lengths[1], lengths[2], o.webm ? "WebM" : "MP4",
              o.webm ? "vp8enc, vorbisenc, webmmux" : "openh264enc, voaacenc, mp4mux fragments of 1 s");
  std::printf(
      "  picture %dx%d at %d fps of noise (run 2: %dx%d, encoded again by the join): a low size and rate "
      "keep the making short, the noise brings the bytes near the recorder's; made in %.1f s\n",
      o.width, o.height, o.fps, other_width, other_height, seconds_since(made));
  std::printf("  bytes: %.1f MB (the recorder's 1.2 Mbit/s and 96 kbit/s would give about %.0f MB)\n", megabytes(bytes),
              o.minutes * 60 * (1.2e6 + 96e3) / 8 / 1e6);

  const qz::VideoJoinLimits limits;
  const auto joiner = qz::gstreamer_video_joiner(limits);
  const fs::path joined = o.dir / ("joined" + ext);
  drop_cached(runs);
  const auto join_start = std::chrono::steady_clock::now();
  const qz::Result<void> result = joiner->join(runs, joined);
  const bool synced = result.ok() && sync_file(joined);
  const double join_seconds = seconds_since(join_start);
  if (!result.ok()) {
    std::printf("join: FAILED after %.1f s: %s\n", join_seconds, result.error().c_str());
    return 1;
  }
  drop_cached(runs);
  const auto copy_start = std::chrono::steady_clock::now();
  const bool copied = plain_copy(runs, o.dir / ("copy" + ext));
  const double copy_seconds = seconds_since(copy_start);
  const double limit_seconds = std::max(std::chrono::duration<double>(limits.time).count(),
                                        static_cast<double>(bytes / limits.bytes_per_second));
  std::printf("join: %.1f s for %.1f MB joined%s (its time limit for these bytes: %.0f s)\n", join_seconds,
              megabytes(fs::file_size(joined)), synced ? ", on disk" : "", limit_seconds);
  std::printf("plain copy of the same bytes on the same disk: %.2f s%s\n", copy_seconds, copied ? "" : " (FAILED)");
  std::printf("join / copy: %.1fx\n", copy_seconds > 0 ? join_seconds / copy_seconds : 0.0);
  fs::remove_all(o.dir);
  return 0;
}
