#pragma once
// The names the page gives a lesson's recorded video in its course folder: "video-<lesson>.mp4" for the first run
// and "video-<lesson>-<n>.mp4" for each run after a resume (or ".webm"). The video commands take no other name,
// and such a file is only ever begun by a write that creates it.
#include <string_view>

namespace qz {

bool is_lesson_video_name(std::string_view name);

}  // namespace qz
