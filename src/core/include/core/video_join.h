#pragma once
// Joining the recordings of one lesson into one video. A lesson resumed after a crash or a reload records each
// run into a file of its own (a recorder's output appended to another's would not play past the first); the
// cloud takes one video per lesson, so the runs are joined before the upload. Each platform brings its own
// joiner; the commands only name the files.
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace qz {

// The joiner's cause when not one run holds a sample: the lesson has no video, and nothing playable is lost
// when its runs go.
inline constexpr char kNoRunToJoin[] = "没有可合并的录像";

class VideoJoiner {
 public:
  virtual ~VideoJoiner() = default;
  // Writes the runs, in the order given, one after another into `out` as one playable video. Each run begins
  // where the longer track of the run before ended, its shorter track filled, so sound and picture stay in step
  // after every crash; samples that go back in time are left out. A run with no sample (empty, headers only) is
  // left out; a run in another picture size, sound layout or container is encoded again into the first usable
  // run's, whose container (MP4 or WebM) the joined video has; nothing else is encoded again. Fails with a
  // readable cause when no run is usable, a run cannot be read or is damaged (it is named, never left out), a
  // sample wholly on disk cannot be read or a run cannot be brought to the lesson's format; `out` may then hold a
  // partial file, which the caller removes. After a success every run given is in `out` or held nothing, so the
  // caller may remove them all.
  virtual Result<void> join(const std::vector<std::filesystem::path>& runs, const std::filesystem::path& out) const = 0;
};

}  // namespace qz
