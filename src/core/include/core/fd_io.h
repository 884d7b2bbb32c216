#pragma once
// Whole writes to a file descriptor.
#include <cstddef>

#include "core/result.h"

namespace qz {

// Writes all `size` bytes, resuming after short writes and interruptions; a failure is the system's
// wording of its errno (errno_text).
Result<void> write_all(int fd, const void* data, std::size_t size);

}  // namespace qz
