#include "cloud/file_upload.h"

#include "cloud/http_client.h"

namespace qz::http {

namespace {

// An error answer is shown to the pupil only as a short text; the rest of a long one is dropped.
constexpr std::size_t kMaxKeptBody = std::size_t{1024} * 1024;

}  // namespace

FileUploadOutcome put_file(const std::string& url, int fd, std::uint64_t size, std::string_view content_type,
                           std::optional<std::chrono::milliseconds> limit,
                           std::optional<std::chrono::seconds> stall_limit) {
  FileUploadOutcome outcome;
  auto client = build_client(url, limit);
  if (!client) {
    outcome.failure = FileUploadOutcome::Failure::request;
    outcome.description = client.error();
    return outcome;
  }
  Request request;
  request.method = "PUT";
  // Exactly one header of ours; an empty value is sent as an empty header.
  request.headers.emplace_back("Content-Type", std::string(content_type));
  request.file_body = FileBody{fd, size};
  request.keep_at_most = kMaxKeptBody;
  request.stall_limit = stall_limit;
  const Response response = client->send(request);

  if (!response.file_failure.empty()) {
    outcome.failure = FileUploadOutcome::Failure::file;
    outcome.description = response.file_failure;
    return outcome;
  }
  const int status = response.head.status;
  const bool success_status = status >= 200 && status <= 299;
  // A final status decides, except that an acceptance counts only once the whole file went out: a
  // transfer broken before that has not delivered the video, whatever the peer said early.
  const bool answered = response.ok() || (response.failure == Response::Failure::after_head &&
                                          (!success_status || response.bytes_sent == size));
  if (!answered) {
    outcome.failure = FileUploadOutcome::Failure::request;
    outcome.description = response.description;
    return outcome;
  }
  outcome.status = status;
  outcome.body_text = response.text();
  return outcome;
}

}  // namespace qz::http
