#pragma once
// One HTTP exchange per client: every cloud call builds its own client (a fresh libcurl easy handle),
// sends one request and drops it, so nothing is shared between calls. The client reports whether a
// failure happened before or after the final response head arrived, because the cloud commands word
// those two cases differently.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace qz::http {

// One part of a multipart form body.
struct FormPart {
  std::string name;
  std::string data;
  std::string file_name;     // empty: a plain field
  std::string content_type;  // empty: none given
};

// A body read from an open file while it is sent, never held whole in memory: a lesson video can be
// hundreds of megabytes.
struct FileBody {
  int fd = -1;
  std::uint64_t size = 0;  // the bytes from the start of the file that are sent
};

struct ResponseHead {
  int status = 0;
  std::string content_type;
};

struct Request {
  std::string method = "GET";
  // Exactly the headers to send (besides Host and Content-Length); curl's own Accept and Expect are
  // never sent, and neither is a Content-Type that the caller did not name.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;    // sent byte for byte
  std::optional<FileBody> file_body;  // when set: the body of a PUT, instead of `body`
  std::vector<FormPart> form;         // when not empty: a multipart form body instead of `body`
  // When set, the body of a 2xx answer is handed over piece by piece as it arrives instead of being
  // kept; returning false stops the reading. The body of any other status is always kept.
  std::function<bool(const ResponseHead&, std::string_view)> on_body;
  // When set, only this many bytes of a kept body are kept and the rest is read and dropped; otherwise
  // a kept body beyond 256 MiB fails the transfer.
  std::optional<std::size_t> keep_at_most;
  // When set, the transfer is given up (as a time-out) once connecting, or sending and receiving together,
  // has made no progress for this long; a slow transfer that keeps moving runs as long as it needs.
  std::optional<std::chrono::seconds> stall_limit;
};

struct Response {
  enum class Failure { none, before_head, after_head };
  Failure failure = Failure::none;
  // Before the head: the connection could not be made, or the time limit ran out.
  bool cannot_connect = false;
  bool timed_out = false;          // the time limit ran out, before or after the head
  bool stopped_by_reader = false;  // on_body returned false
  std::string description;         // libcurl's wording of the failure
  ResponseHead head;
  std::string body;              // raw bytes of the answer (not kept for a 2xx answer read through on_body)
  std::uint64_t bytes_sent = 0;  // of the request body, as far as it went out
  std::string file_failure;      // why a file body could not be read to its end; empty when it could

  bool ok() const { return failure == Failure::none; }
  // The body as UTF-8 text, decoded by the charset the answer declares.
  std::string text() const;
};

class Client;
// A client for calls to `url`, with an overall time limit (connecting to the last byte of the body) when
// one is given, or the cause why none could be made.
Result<Client> build_client(const std::string& url, std::optional<std::chrono::milliseconds> limit);

class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends the request to the address the client was built for (which also decided the proxy use) and
  // reads the whole answer, within the client's time limit.
  Response send(const Request& request);

 private:
  friend Result<Client> build_client(const std::string& url, std::optional<std::chrono::milliseconds> limit);
  Client();
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string url_;
  bool bypass_proxy_ = false;
  std::optional<std::chrono::milliseconds> limit_;
};

// Whether a host is this machine's loopback: "localhost" in any letter case, 127.0.0.0/8 or ::1
// (brackets allowed). Such hosts are always reached directly, never through a proxy.
bool is_loopback_host(std::string_view host);

// The standard reason phrase of a status ("Not Found"), empty for a status without one.
std::string_view reason_phrase(int status);

// Decodes bytes to UTF-8 by the charset named in a Content-Type value; without a charset, or with one
// that is not known, as UTF-8. Undecodable bytes become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace qz::http
