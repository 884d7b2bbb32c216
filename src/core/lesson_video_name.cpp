/*
 * Accepts plain file names made of "video-", some text and .mp4 or .webm, case-sensitively.
 */
#include "core/lesson_video_name.h"

#include "core/data_folder.h"

namespace qz {

bool is_lesson_video_name(std::string_view name) {
  constexpr std::string_view prefix = "video-";
  if (!is_plain_file_name(name) || name.substr(0, prefix.size()) != prefix) return false;
  for (const std::string_view extension : {std::string_view(".mp4"), std::string_view(".webm")}) {
    // Strictly longer, so "video-.mp4" with nothing in between is refused.
    if (name.size() > prefix.size() + extension.size() && name.substr(name.size() - extension.size()) == extension)
      return true;
  }
  return false;
}

}  // namespace qz
