#pragma once
// One PUT of a file to a storage address the cloud hands out. The file is read from disk while it is
// sent, never held whole in memory: a lesson video can be hundreds of megabytes. The address itself is
// the permission, so the request carries no bearer token and exactly one header of the caller's,
// Content-Type (curl's own Accept and Expect are not sent either).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::http {

struct FileUploadOutcome {
  enum class Failure {
    none,     // an answer with a final status arrived (any status; the caller judges it)
    request,  // no status: the address, the header, the connection or the time limit failed
    file,     // the file could not be read to its end while it was sent
  };
  Failure failure = Failure::none;
  // libcurl's wording of a request failure, or the wording of a file failure.
  std::string description;
  int status = 0;
  // The answer's body as text, decoded by its declared charset; only the first MiB is kept.
  std::string body_text;
};

// Sends the `size` bytes at the start of the open file `fd` in one PUT to `url`, with the overall time
// limit `limit` (connecting to the last byte of the answer) when one is given, and given up once it makes no
// progress for `stall_limit` when that is given. Loopback addresses are reached directly, others through
// the system's proxy settings; redirects are not followed.
FileUploadOutcome put_file(const std::string& url, int fd, std::uint64_t size, std::string_view content_type,
                           std::optional<std::chrono::milliseconds> limit,
                           std::optional<std::chrono::seconds> stall_limit = std::nullopt);

}  // namespace qz::http
