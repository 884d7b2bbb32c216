#pragma once
// Whole reads and writes of files that never wait on the other end of a pipe.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "core/result.h"

namespace qz {

// A descriptor owned: closed when it goes, moved rather than copied; empty (-1) when it holds none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset();
  int fd_;
};

// Writes all `size` bytes, resuming after short writes and interruptions; a failure is the system's
// wording of its errno (errno_text).
Result<void> write_all(int fd, const void* data, std::size_t size);

// Reads exactly `length` bytes at `offset`, resuming after short reads and interruptions; a file that ends
// before them fails with "文件在读取时变短", any other failure is the system's wording.
Result<void> pread_all(int fd, std::uint64_t offset, void* into, std::size_t length);

// The whole content of a regular file; false when it cannot be opened or read or is anything else.
// Most of this runs on the window's thread, where a FIFO or a device that waits for its other end
// would freeze the window: the file is opened without waiting and its type checked on the open
// descriptor, so nothing can be swapped in between. With `follow_link` false a link is not followed.
bool read_regular_file(const std::filesystem::path& file, std::string& out, bool follow_link);

// Opens a regular file for writing (O_WRONLY | O_CREAT, mode 0644 before the umask, plus `flags`:
// O_TRUNC or O_APPEND, O_NOFOLLOW …) without waiting on a FIFO, and refuses anything that is not a
// regular file before a byte is written. A failure is the system's wording; anything but a regular
// file reads as a FIFO without a reader does ("No such device or address"), whether or not one has
// its other end open. With `create` false a missing file is not made but refused ("No such file or directory").
Result<int> open_regular_for_writing(const std::filesystem::path& file, int flags, bool create = true);

// Opens a regular file for reading without waiting on a FIFO and answers its descriptor, with its length in `size`;
// anything but a regular file is refused ("不是普通文件"), a failure otherwise is the system's wording.
Result<int> open_regular_for_reading(const std::filesystem::path& file, std::uint64_t& size);

}  // namespace qz
