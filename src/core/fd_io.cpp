#include "core/fd_io.h"

#include <unistd.h>

#include <cerrno>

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

}  // namespace qz
