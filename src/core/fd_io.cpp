#include "core/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/text_util.h"

namespace qz {

Result<void> write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> pread_all(int fd, std::uint64_t offset, void* into, std::size_t length) {
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) return fail("文件在读取时变短");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Opens `file` with `flags` (O_NONBLOCK among them, so a FIFO is never waited on) and keeps the descriptor only
// when it is a regular file, whose length goes to `size`; `not_regular` is the refusal of anything else.
Result<int> open_regular(const std::filesystem::path& file, int flags, const std::string& not_regular,
                         std::uint64_t& size) {
  const int fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(not_regular);
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

bool read_regular_file(const std::filesystem::path& file, std::string& out, bool follow_link) {
  std::uint64_t size = 0;
  Result<int> opened = open_regular(file, O_RDONLY | (follow_link ? 0 : O_NOFOLLOW), "", size);
  if (!opened) return false;
  const Fd fd(*opened);
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

Result<int> open_regular_for_reading(const std::filesystem::path& file, std::uint64_t& size) {
  return open_regular(file, O_RDONLY, "不是普通文件", size);
}

Result<int> open_regular_for_writing(const std::filesystem::path& file, int flags, bool create) {
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait until something opens it for reading.
  std::uint64_t size = 0;
  Result<int> fd = open_regular(file, O_WRONLY | (create ? O_CREAT : 0) | flags, errno_text(ENXIO), size);
  if (!fd) return fd;
  // A regular file ignores O_NONBLOCK; it is dropped all the same so the descriptor is a plain one.
  const int status = ::fcntl(*fd, F_GETFL);
  if (status >= 0) (void)::fcntl(*fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

}  // namespace qz
