#pragma once
// Joining the recordings of one lesson into one video. A lesson resumed after a crash or a reload records each
// run into a file of its own (a recorder's output appended to another's would not play past the first); the
// cloud takes one video per lesson, so the runs are joined before the upload. Each platform brings its own
// joiner; the commands only name the files.
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace qz {

class VideoJoiner {
 public:
  virtual ~VideoJoiner() = default;
  // Writes the runs, in the order given, one after another into `out` as one playable video, without encoding
  // anything again: its length is the sum of theirs. Fails with a readable cause when a run cannot be read or
  // the runs do not fit together; `out` may then hold a partial file, which the caller removes.
  virtual Result<void> join(const std::vector<std::filesystem::path>& runs, const std::filesystem::path& out) const = 0;
};

}  // namespace qz
