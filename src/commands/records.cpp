// The end of a desktop lesson on the cloud side: the course record in one request, the video file in
// one PUT to the storage address the cloud hands out with the record, and the confirmation of that
// upload with the byte count sent.
//
// The page names the file to upload and the cloud names where it goes, so the file is taken only from
// the course folders, where the lesson's own files lie: a page that went wrong must not be able to send
// config.json or any other file of the pupil's account off the machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/call.h"
#include "cloud/file_upload.h"
#include "commands/commands.h"
#include "core/data_folder.h"
#include "core/fd_io.h"
#include "core/text_util.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

constexpr char kNotSignedIn[] = "未配置后端或未登录";

// ---- the cloud's answers ---------------------------------------------------------------------------

// The common order up to the `ok` phase; the envelope of an accepted answer. A record carries the whole lesson,
// reference documents included, so the call is bounded by its progress, not its total time: a cloud that
// stops answering still ends it, a slow uplink that keeps moving does not.
Result<nlohmann::json> accepted_envelope(const CommandEnv& env, const char* path, std::string body,
                                         std::string_view default_failure, std::chrono::seconds stall_limit) {
  auto session = cloud::signed_in(env, kNotSignedIn);
  if (!session) return fail(session.error());
  auto request = cloud::json_request("POST", session->token, std::move(body));
  request.stall_limit = stall_limit;
  auto response = cloud::exchange(cloud::api_url(session->base_url, path), std::nullopt, request);
  if (!response) return fail(response.error());
  if (auto status = cloud::check_status(*response); !status) return fail(status.error());
  auto envelope = cloud::parse_json(response->text());
  if (!envelope) return envelope;
  if (auto accepted = cloud::check_envelope(*envelope, default_failure); !accepted) return fail(accepted.error());
  return envelope;
}

std::string found_type(const nlohmann::json& value) {
  if (value.is_number_float()) return "a number with a fraction";
  return value.type_name();
}

// The upload credential as the page receives it, keys in a fixed order; a failure names the field.
Result<nlohmann::ordered_json> read_credential(const nlohmann::json& credential) {
  if (!credential.is_object()) return fail("invalid type: expected an object, found " + found_type(credential));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const char* key : {"upload_url", "method", "key"}) {
    const auto it = credential.find(key);
    if (it == credential.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string())
      return fail(std::string("invalid type for `") + key + "`: expected a string, found " + found_type(*it));
    out[key] = it->get<std::string>();
  }
  const auto expires_in = credential.find("expires_in");
  if (expires_in == credential.end()) return fail("missing field `expires_in`");
  if (expires_in->is_number_unsigned()) {
    if (expires_in->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail("invalid value for `expires_in`: beyond a 64-bit signed integer");
    out["expires_in"] = static_cast<std::int64_t>(expires_in->get<std::uint64_t>());
  } else if (expires_in->is_number_integer()) {
    out["expires_in"] = expires_in->get<std::int64_t>();
  } else {
    return fail("invalid type for `expires_in`: expected an integer, found " + found_type(*expires_in));
  }
  const auto expires_at = credential.find("expires_at");
  if (expires_at == credential.end() || expires_at->is_null()) {
    out["expires_at"] = nullptr;
  } else if (expires_at->is_string()) {
    out["expires_at"] = expires_at->get<std::string>();
  } else {
    return fail("invalid type for `expires_at`: expected a string or null, found " + found_type(*expires_at));
  }
  return out;
}

// ---- the video file ----------------------------------------------------------------------------------

struct OpenVideo {
  Fd fd;
  std::uint64_t size = 0;
};

std::string missing_text(const std::string& file_path) { return "文件不存在: " + file_path; }
std::string refused_text(const std::string& file_path) { return "只能上传课程文件夹中的普通文件: " + file_path; }
std::string info_failure_text(int err) { return "读取文件信息失败: " + errno_text(err); }
std::string read_failure_text(std::string_view cause) { return "读取文件失败: " + std::string(cause); }

// Opens the file at `file_path` for the upload when it is a regular file directly in a course folder
// (or in the courses folder itself, the folder of the empty course id), as course_video_path names it.
// The path is taken as written: "." and ".." are refused, and neither the course folder nor the file is
// followed when it is a link, so the bytes sent are always those of a file inside the courses folder.
Result<OpenVideo> open_course_video(const CommandEnv& env, const std::string& file_path) {
  const fs::path given(file_path);
  if (!given.is_absolute()) return fail(refused_text(file_path));
  for (const auto& part : given)
    if (part == "." || part == "..") return fail(refused_text(file_path));
  Result<fs::path> courses = courses_dir(env);
  if (!courses) return fail(read_failure_text(courses.error()));
  std::vector<std::string> parts;
  for (const auto& part : given.lexically_relative(*courses)) parts.push_back(part.string());
  if (parts.empty() || parts.size() > 2) return fail(refused_text(file_path));
  for (const auto& part : parts)
    if (!is_plain_file_name(part)) return fail(refused_text(file_path));

  Fd folder(::open(courses->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(read_failure_text(errno_text(errno)));
  if (parts.size() == 2) {
    Fd course(::openat(folder.get(), parts.front().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!course) {
      const int err = errno;
      // Under O_NOFOLLOW a link to a folder fails as ELOOP or ENOTDIR: look at the entry itself.
      struct stat st {};
      if (::fstatat(folder.get(), parts.front().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int stat_err = errno;
        return fail(stat_err == ENOENT ? missing_text(file_path) : info_failure_text(stat_err));
      }
      if (S_ISLNK(st.st_mode)) return fail(refused_text(file_path));
      if (!S_ISDIR(st.st_mode)) return fail(missing_text(file_path));
      return fail(read_failure_text(errno_text(err)));
    }
    folder = std::move(course);
  }
  const char* name = parts.back().c_str();
  struct stat st {};
  if (::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err == ENOENT) return fail(missing_text(file_path));
    return fail(info_failure_text(err));
  }
  if (!S_ISREG(st.st_mode)) return fail(refused_text(file_path));
  // Non-blocking: were the file swapped for a FIFO meanwhile, opening it must not hang a pool thread.
  Fd fd(::openat(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return fail(missing_text(file_path));
    if (err == ELOOP) return fail(refused_text(file_path));
    return fail(read_failure_text(errno_text(err)));
  }
  if (::fstat(fd.get(), &st) != 0) return fail(info_failure_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(refused_text(file_path));
  return OpenVideo{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

namespace cmd {

CommandResult submit_course_record(const CommandEnv& env, const std::string& payload) {
  return submit_course_record_within(env, payload, cloud::kStallLimit);
}

CommandResult submit_course_record_within(const CommandEnv& env, const std::string& payload,
                                          std::chrono::seconds stall_limit) {
  // The record travels byte for byte as the page built it.
  auto envelope = accepted_envelope(env, "/student/records", payload, "提交失败", stall_limit);
  if (!envelope) return fail(envelope.error());
  auto data = cloud::take_data(*envelope);
  if (!data) return fail(data.error());
  const auto record_id = data->is_object() ? data->find("record_id") : data->end();
  if (!data->is_object() || record_id == data->end() || !record_id->is_string()) return fail("响应缺少 record_id");

  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["record_id"] = record_id->get<std::string>();
  result["upload_credential"] = nullptr;
  const auto credential = data->find("upload_credential");
  if (credential != data->end() && !credential->is_null()) {
    auto read = read_credential(*credential);
    if (!read) return fail("解析上传凭证失败: " + read.error());
    result["upload_credential"] = std::move(*read);
  }
  return result;
}

CommandResult upload_video_file(const CommandEnv& env, const std::string& upload_url, const std::string& file_path,
                                const std::string& content_type) {
  return upload_video_file_within(env, upload_url, file_path, content_type, cloud::kStallLimit);
}

CommandResult upload_video_file_within(const CommandEnv& env, const std::string& upload_url,
                                       const std::string& file_path, const std::string& content_type,
                                       std::chrono::seconds stall_limit) {
  auto video = open_course_video(env, file_path);
  if (!video) return fail(video.error());
  // A video of hundreds of megabytes on a slow uplink takes as long as it takes; only a stall ends it.
  const auto outcome =
      http::put_file(upload_url, video->fd.get(), video->size, content_type, std::nullopt, stall_limit);
  switch (outcome.failure) {
    case http::FileUploadOutcome::Failure::request: return fail("上传请求失败: " + outcome.description);
    case http::FileUploadOutcome::Failure::file: return fail(read_failure_text(outcome.description));
    case http::FileUploadOutcome::Failure::none: break;
  }
  if (outcome.status < 200 || outcome.status > 299)
    return fail("上传失败: " + cloud::status_label(outcome.status) + " - " + outcome.body_text);
  return video->size;
}

CommandResult complete_upload(const CommandEnv& env, const std::string& record_id, const std::string& key,
                              std::uint64_t size) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["record_id"] = record_id;
  body["key"] = key;
  body["size"] = size;
  auto envelope = accepted_envelope(env, "/student/upload/complete",
                                    body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "完成上传失败",
                                    cloud::kStallLimit);
  if (!envelope) return fail(envelope.error());
  // Whatever `data` holds (or that there is none) does not matter: the upload is confirmed.
  return nullptr;
}

}  // namespace cmd
}  // namespace qz
