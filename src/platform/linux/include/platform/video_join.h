#pragma once
// The video joiner of this platform: GStreamer copies the runs' samples into one MP4 or WebM, encoding again only
// a run in another format.
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/video_join.h"

namespace qz {

struct VideoJoinLimits {
  // For the whole join, whatever it waits on: at least `time`, and one second for every `bytes_per_second` of the
  // runs, so that a long lesson with a run to encode again is not cut off on a slow machine, while a join that
  // waits on something that never comes still ends.
  std::chrono::milliseconds time{std::chrono::minutes(10)};
  std::uint64_t bytes_per_second = std::uint64_t{256} << 10;
  // What waits in each of the muxer's inputs. A run missing one kind keeps the other waiting there until the next
  // run's samples of that kind arrive: about an hour of sound, far more than a run's share.
  std::uint64_t queued_bytes = std::uint64_t{64} << 20;
};

std::shared_ptr<const VideoJoiner> gstreamer_video_joiner(VideoJoinLimits limits = {});

}  // namespace qz
