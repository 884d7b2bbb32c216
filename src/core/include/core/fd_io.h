#pragma once
// Whole writes to a file descriptor.
#include <cstddef>

namespace qz {

// Writes all `size` bytes, resuming after short writes and interruptions; returns 0, or the errno of
// the failure.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace qz
