#pragma once
// The video joiner of this platform: GStreamer copies the runs' samples into one MP4 without encoding them again.
#include <memory>

#include "core/video_join.h"

namespace qz {

std::shared_ptr<const VideoJoiner> gstreamer_video_joiner();

}  // namespace qz
