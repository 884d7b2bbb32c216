#include "cloud/file_upload.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>

#include "cloud/http_client.h"
#include "core/text_util.h"

namespace qz::http {

namespace {

// An error answer is shown to the pupil only as a short text; the rest of a long one is dropped.
constexpr std::size_t kMaxKeptBody = std::size_t{1024} * 1024;
// Larger pieces than libcurl's default 64 KiB: fewer reads and sends for a video of hundreds of MB.
constexpr long kUploadBufferSize = 512L * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool loopback_address(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool loopback = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) loopback = is_loopback_host(host);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return loopback;
}

// The file side of the transfer: hands libcurl the bytes from `offset` on, up to `size`.
struct Source {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::string failure;  // why the file could not be read to its end
};

size_t read_file(char* buffer, size_t item, size_t count, void* user) {
  auto* s = static_cast<Source*>(user);
  const std::uint64_t want = std::min<std::uint64_t>(item * count, s->size - s->offset);
  if (want == 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(s->fd, buffer, want, static_cast<off_t>(s->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      s->failure = errno_text(errno);
      return CURL_READFUNC_ABORT;
    }
    // Fewer bytes than announced in Content-Length: the request could never end properly.
    if (n == 0) {
      s->failure = "the file became shorter while it was sent";
      return CURL_READFUNC_ABORT;
    }
    s->offset += static_cast<std::uint64_t>(n);
    return static_cast<size_t>(n);
  }
}

size_t keep_body(char* data, size_t item, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = item * count;
  body->append(data, std::min(n, kMaxKeptBody - std::min(kMaxKeptBody, body->size())));
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

FileUploadOutcome put_file(const std::string& url, int fd, std::uint64_t size, std::string_view content_type,
                           std::optional<std::chrono::milliseconds> limit) {
  FileUploadOutcome outcome;
  // A line break would let the value add headers of its own; no such request is sent.
  if (content_type.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    outcome.failure = FileUploadOutcome::Failure::request;
    outcome.description = "invalid header value for Content-Type";
    return outcome;
  }
  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    outcome.failure = FileUploadOutcome::Failure::request;
    outcome.description = "libcurl could not create a transfer handle";
    return outcome;
  }
  CURL* c = handle.get();

  // Exactly one header of ours; the empty values switch off the ones libcurl would add.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& line :
       {std::string("Accept:"), std::string("Expect:"),
        content_type.empty() ? std::string("Content-Type;") : "Content-Type: " + std::string(content_type)}) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    // `next` heads the grown list, which holds the old entries: ownership moves over without a free.
    (void)headers.release();
    headers.reset(next);
  }

  Source source{fd, size, 0, {}};
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);  // PUT
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_file);
  curl_easy_setopt(c, CURLOPT_READDATA, &source);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (limit) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limit->count())));
  // Loopback is never reached through a proxy; libcurl would otherwise send even localhost there.
  if (loopback_address(url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t sent = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent);
  char* type = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);

  if (!source.failure.empty()) {
    outcome.failure = FileUploadOutcome::Failure::file;
    outcome.description = source.failure;
    return outcome;
  }
  const bool success_status = status >= 200 && status <= 299;
  // A final status decides, except that an acceptance counts only once the whole file went out: a
  // transfer broken before that has not delivered the video, whatever the peer said early.
  const bool answered =
      status >= 200 && (code == CURLE_OK || !success_status || (sent >= 0 && static_cast<std::uint64_t>(sent) == size));
  if (!answered) {
    outcome.failure = FileUploadOutcome::Failure::request;
    outcome.description = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    if (code == CURLE_OK) outcome.description = "no response status received";
    return outcome;
  }
  outcome.status = static_cast<int>(status);
  outcome.body_text = decode_text(body, type != nullptr ? type : "");
  return outcome;
}

}  // namespace qz::http
