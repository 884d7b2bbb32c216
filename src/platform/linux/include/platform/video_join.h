#pragma once
// The video joiner of this platform: GStreamer copies the runs' samples into one MP4 without encoding them again.
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/video_join.h"

namespace qz {

struct VideoJoinLimits {
  std::chrono::milliseconds time{std::chrono::minutes(10)};  // for the whole join, whatever it waits on
  // What waits in each of the muxer's inputs. A run missing one kind keeps the other waiting there until the next
  // run's samples of that kind arrive: about an hour of sound, far more than a run's share.
  std::uint64_t queued_bytes = std::uint64_t{64} << 20;
};

std::shared_ptr<const VideoJoiner> gstreamer_video_joiner(VideoJoinLimits limits = {});

}  // namespace qz
