// The end of a desktop lesson against the stand-in cloud: the record submitted byte for byte, the video
// sent from its course folder in one bare PUT and confirmed with its byte count, every failure text of
// the three commands, and the files the upload refuses to send.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/file_upload.h"
#include "cloud_stand_in.h"
#include "commands/commands.h"
#include "core/data_folder.h"
#include "core/settings.h"
#include "test_files.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kNotSignedIn[] = "未配置后端或未登录";

class CloudRecords : public qz::test::CloudTest {
 protected:
  void sign_in() { ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok()); }

  // The stand-in's control routes that the fixture does not wrap.
  json control(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt) {
    auto client = qz::http::build_client(cloud_->base_url() + path, std::chrono::seconds(30));
    qz::http::Request request;
    request.method = method;
    request.body = std::move(body);
    auto response = client->send(request);
    EXPECT_TRUE(response.ok() && response.head.status == 200) << path;
    return json::parse(response.body);
  }

  // Submits a record announcing a video of `size` bytes; the record id and the credential.
  std::pair<std::string, json> submit_with_video(std::uint64_t size) {
    const auto submitted = qz::cmd::submit_course_record(
        env(), json{{"course_id", "c-1"}, {"video_size", size}, {"video_content_type", "video/webm"}}.dump());
    EXPECT_TRUE(submitted.ok()) << submitted.error();
    if (!submitted.ok()) return {};
    const auto& credential = submitted.value()["upload_credential"];
    EXPECT_TRUE(credential.is_object());
    return {submitted.value()["record_id"].get<std::string>(), json::parse(credential.dump())};
  }

  // Writes the video into the course folder; the path as course_video_path hands it to the page.
  std::string write_video(const std::string& course_id, const std::string& bytes) {
    const auto dir = qz::course_dir(env(), course_id);
    EXPECT_TRUE(dir.ok()) << dir.error();
    qz::test::spit(*dir / "video.webm", bytes);
    const auto path = qz::cmd::course_video_path(env(), course_id, "video.webm");
    EXPECT_TRUE(path.ok()) << path.error();
    return path.value().get<std::string>();
  }

  fs::path courses() { return qz::courses_dir(env()).value(); }

  std::vector<json> requests_to(const std::string& path) {
    std::vector<json> out;
    for (const auto& r : cloud_->requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }
};

std::set<std::string> header_names(const json& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request["headers"].items()) names.insert(name);
  return names;
}

TEST_F(CloudRecords, SubmitsUploadsAndConfirmsALesson) {
  sign_in();
  // Spacing, key order and escapes of the page's text reach the cloud unchanged.
  const std::string payload =
      R"({"course_id":"c-1", "idempotency_key":"s-1","video_size":11,"note":"\u6570\u5b66 €","video_content_type":"video/webm"})";
  const auto submitted = qz::cmd::submit_course_record(env(), payload);
  ASSERT_TRUE(submitted.ok()) << submitted.error();
  const auto& result = submitted.value();
  const std::string record_id = result["record_id"];
  const auto& credential = result["upload_credential"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : credential.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"upload_url", "method", "key", "expires_in", "expires_at"}));
  EXPECT_EQ(credential["method"], "PUT");
  EXPECT_EQ(credential["expires_in"], 3600);
  EXPECT_TRUE(credential["expires_at"].is_string());

  const auto submission = requests_to("/api/student/records").back();
  EXPECT_EQ(submission["method"], "POST");
  EXPECT_EQ(submission["body"], payload);
  EXPECT_EQ(submission["headers"]["authorization"], "Bearer " + qz::effective_settings(env()).backend->token);
  EXPECT_EQ(submission["headers"]["content-type"], "application/json");

  const std::string video(
      "\x1a\x45\xdf\xa3"
      "webm"
      "\0\xff"
      "\0",
      11);  // binary, NULs included
  ASSERT_EQ(video.size(), 11u);
  const std::string path = write_video("c-1", video);
  const std::string upload_url = credential["upload_url"];
  const auto uploaded = qz::cmd::upload_video_file(env(), upload_url, path, "video/webm");
  ASSERT_TRUE(uploaded.ok()) << uploaded.error();
  EXPECT_EQ(uploaded.value(), 11);

  // One PUT with the content type as its only header of ours: no bearer token, no Accept, no Expect.
  const auto put = cloud_->requests().back();
  EXPECT_EQ(put["method"], "PUT");
  EXPECT_EQ(header_names(put), (std::set<std::string>{"host", "content-type", "content-length"}));
  EXPECT_EQ(put["headers"]["content-type"], "video/webm");
  EXPECT_EQ(put["headers"]["content-length"], "11");
  const auto stored = control("GET", "/__control/state")["uploads"][credential["key"].get<std::string>()]["bytes"];
  std::string received;
  for (const auto& b : stored["data"]) received.push_back(static_cast<char>(b.get<int>()));
  EXPECT_EQ(received, video);
  EXPECT_TRUE(fs::exists(path)) << "the video stays in its folder";

  const auto completed = qz::cmd::complete_upload(env(), record_id, credential["key"], 11);
  ASSERT_TRUE(completed.ok()) << completed.error();
  EXPECT_TRUE(completed.value().is_null());
  const auto confirmation = cloud_->requests().back();
  const std::string key = credential["key"];
  EXPECT_EQ(confirmation["body"], R"({"record_id":")" + record_id + R"(","key":")" + key + R"(","size":11})");
  EXPECT_EQ(confirmation["headers"]["content-type"], "application/json");

  const auto records = json::parse(qz::cmd::course_records(env()).value().get<std::string>());
  EXPECT_EQ(records.back()["record_id"], record_id);
  EXPECT_EQ(records.back()["video"], (json{{"key", credential["key"]}, {"size", 11}, {"content_type", "video/webm"}}));
}

TEST_F(CloudRecords, SubmissionAnswers) {
  sign_in();
  const std::string good_url = R"("upload_url":"http://u","method":"PUT","key":"k")";
  struct Case {
    int status;
    std::string body;
    std::string expected;  // the whole failure text, or the result as compact JSON when `ok`
    bool ok = false;
    std::string names_field = {};  // a credential failure: the text starts so and names this field
  } cases[] = {
      {500, "oops", "后端返回错误: 500 Internal Server Error - oops"},
      // The status is judged before the body: a refusal with an envelope still reads as a refusal.
      {409, R"({"ok":false,"error":"重复"})", R"(后端返回错误: 409 Conflict - {"ok":false,"error":"重复"})"},
      {200, R"({"ok":false})", "提交失败"},
      {200, R"({"ok":false,"error":"课程已结束"})", "课程已结束"},
      {200, R"({"ok":true})", "响应缺少 data"},
      {200, R"({"ok":true,"data":null})", "响应缺少 record_id"},
      {200, R"({"ok":true,"data":{"record_id":7}})", "响应缺少 record_id"},
      {200, R"({"ok":true,"data":{"record_id":"r-1","upload_credential":null}})",
       R"({"record_id":"r-1","upload_credential":null})", true},
      {200, R"({"ok":true,"data":{"record_id":"r-1"}})", R"({"record_id":"r-1","upload_credential":null})", true},
      // Keys in any order, extra keys dropped, a missing expiry time written as null.
      {200,
       R"({"ok":true,"data":{"record_id":"r-1","upload_credential":{"extra":1,"expires_in":-5,"key":"k","method":"POST","upload_url":"http://u"}}})",
       R"({"record_id":"r-1","upload_credential":{"upload_url":"http://u","method":"POST","key":"k","expires_in":-5,"expires_at":null}})",
       true},
      {200, R"({"ok":true,"data":{"record_id":"r-1","upload_credential":{)" + good_url + "}}}", "", false,
       "expires_in"},
      {200, R"({"ok":true,"data":{"record_id":"r-1","upload_credential":{)" + good_url + R"(,"expires_in":1.5}}})", "",
       false, "expires_in"},
      {200, R"({"ok":true,"data":{"record_id":"r-1","upload_credential":{)" + good_url + R"(,"expires_in":"60"}}})", "",
       false, "expires_in"},
      {200,
       R"({"ok":true,"data":{"record_id":"r-1","upload_credential":{)" + good_url +
           R"(,"expires_in":9223372036854775808}}})",
       "", false, "expires_in"},
      {200,
       R"({"ok":true,"data":{"record_id":"r-1","upload_credential":{)" + good_url +
           R"(,"expires_in":60,"expires_at":7}}})",
       "", false, "expires_at"},
      {200,
       R"({"ok":true,"data":{"record_id":"r-1","upload_credential":{"upload_url":3,"method":"PUT","key":"k","expires_in":60}}})",
       "", false, "upload_url"},
      {200, R"({"ok":true,"data":{"record_id":"r-1","upload_credential":"http://u"}})", "", false, ""},
  };
  for (const auto& c : cases) {
    cloud_->fault({{"path", "/api/student/records"}, {"status", c.status}, {"body", c.body}});
    const auto outcome = qz::cmd::submit_course_record(env(), R"({"course_id":"c-1"})");
    if (c.ok) {
      ASSERT_TRUE(outcome.ok()) << c.body << " -> " << outcome.error();
      EXPECT_EQ(outcome.value().dump(), c.expected);
    } else if (c.expected.empty()) {
      ASSERT_FALSE(outcome.ok()) << c.body;
      EXPECT_EQ(outcome.error().rfind("解析上传凭证失败: ", 0), 0u) << outcome.error();
      EXPECT_NE(outcome.error().find(c.names_field), std::string::npos) << outcome.error();
    } else {
      EXPECT_EQ(outcome.error(), c.expected) << c.body;
    }
  }
  cloud_->fault({{"path", "/api/student/records"}, {"status", 200}, {"body", "<html>"}});
  EXPECT_EQ(qz::cmd::submit_course_record(env(), "{}").error().rfind("解析响应失败: ", 0), 0u);
  cloud_->fault({{"path", "/api/student/records"}, {"drop", true}});
  EXPECT_EQ(qz::cmd::submit_course_record(env(), "{}").error().rfind("网络异常: ", 0), 0u);
  // The stand-in's own refusal of a record without a course.
  EXPECT_EQ(qz::cmd::submit_course_record(env(), "{}").error(),
            R"(后端返回错误: 400 Bad Request - {"ok":false,"error":"课程记录格式无效"})");
}

TEST_F(CloudRecords, SignedOutSendsNothing) {
  EXPECT_EQ(qz::cmd::submit_course_record(env(), R"({"course_id":"c-1"})").error(), kNotSignedIn);
  EXPECT_EQ(qz::cmd::complete_upload(env(), "r-1", "k", 1).error(), kNotSignedIn);
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(CloudRecords, ConfirmationAnswers) {
  sign_in();
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: confirmed, answering null
  } cases[] = {
      {200, R"({"ok":true})", ""},
      {200, R"({"ok":true,"data":{"anything":1}})", ""},
      {200, R"({"ok":false})", "完成上传失败"},
      {200, R"({"ok":false,"error":"上传已过期"})", "上传已过期"},
      {502, "bad gateway", "后端返回错误: 502 Bad Gateway - bad gateway"},
  };
  for (const auto& c : cases) {
    cloud_->fault({{"path", "/api/student/upload/complete"}, {"status", c.status}, {"body", c.body}});
    const auto outcome = qz::cmd::complete_upload(env(), "r-1", "k", 3);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.ok()) << c.body << " -> " << outcome.error();
      EXPECT_TRUE(outcome.value().is_null());
    } else {
      EXPECT_EQ(outcome.error(), c.error) << c.body;
    }
  }
  // The stand-in checks the confirmation against what it received.
  const auto [record_id, credential] = submit_with_video(3);
  const std::string key = credential["key"];
  EXPECT_EQ(qz::cmd::complete_upload(env(), record_id, key, 3).error(),
            R"(后端返回错误: 409 Conflict - {"ok":false,"error":"尚未收到上传的文件"})");
  ASSERT_TRUE(
      qz::cmd::upload_video_file(env(), credential["upload_url"], write_video("c-1", "abc"), "video/webm").ok());
  EXPECT_EQ(qz::cmd::complete_upload(env(), record_id, key, 4).error(),
            R"(后端返回错误: 400 Bad Request - {"ok":false,"error":"上传大小不一致：已收到 3 字节"})");
  EXPECT_TRUE(qz::cmd::complete_upload(env(), record_id, key, 3).ok());
}

TEST_F(CloudRecords, UploadAnswers) {
  sign_in();
  const auto [record_id, credential] = submit_with_video(3);
  const std::string url = credential["upload_url"];
  const std::string upload_path = url.substr(cloud_->base_url().size());
  const std::string video = write_video("c-1", "abc");
  // The upload needs no pupil: the address is the permission.
  ASSERT_TRUE(qz::cmd::logout_student(env()).ok());

  struct Case {
    json fault;       // on the upload address; empty: none
    std::string url;  // empty: the credential's
    std::string type = "video/webm";
    std::string expected;  // the whole failure text, its start when `prefix`, or "" for success
    bool prefix = false;
  } cases[] = {
      {{{"status", 403}, {"body", "签名无效"}, {"contentType", "text/plain"}},
       "",
       "video/webm",
       "上传失败: 403 Forbidden - 签名无效"},
      {{{"status", 307}, {"body", ""}}, "", "video/webm", "上传失败: 307 Temporary Redirect - "},
      {{{"status", 201}, {"body", "{}"}}, "", "video/webm", ""},
      {{{"status", 204}}, "", "video/webm", ""},
      {{{"drop", true}}, "", "video/webm", "上传请求失败: ", true},
      {{},
       cloud_->base_url() + "/upload/videos/never-handed-out",
       "video/webm",
       "上传失败: 404 Not Found - 上传地址不存在"},
      {{}, "not an address", "video/webm", "上传请求失败: ", true},
      {{}, "file:///etc/passwd", "video/webm", "上传请求失败: ", true},
      {{}, "http://127.0.0.1:1/upload", "video/webm", "上传请求失败: ", true},
      {{}, "", "video/webm\r\nAuthorization: Bearer x", "上传请求失败: ", true},
      {{}, "", "video/mp4", ""},
  };
  for (auto& c : cases) {
    if (!c.fault.empty()) {
      c.fault["path"] = upload_path;
      cloud_->fault(c.fault);
    }
    const auto outcome = qz::cmd::upload_video_file(env(), c.url.empty() ? url : c.url, video, c.type);
    if (c.expected.empty()) {
      ASSERT_TRUE(outcome.ok()) << c.fault.dump() << " -> " << outcome.error();
      EXPECT_EQ(outcome.value(), 3);
    } else if (c.prefix) {
      ASSERT_FALSE(outcome.ok()) << c.fault.dump() << c.url;
      EXPECT_EQ(outcome.error().rfind(c.expected, 0), 0u) << c.fault.dump() << c.url << " -> " << outcome.error();
    } else {
      EXPECT_EQ(outcome.error(), c.expected) << c.fault.dump() << c.url;
    }
  }
  // No upload carried a bearer token, not even through a smuggled header line.
  for (const auto& r : cloud_->requests())
    if (r["method"] == "PUT") {
      EXPECT_FALSE(r["headers"].contains("authorization")) << r.dump();
    }

  // The page tries the same credential again after a failure; the third attempt goes through.
  control("POST", "/__control/state", R"({"uploadFailures":2})");
  EXPECT_EQ(qz::cmd::upload_video_file(env(), url, video, "video/webm").error(),
            "上传失败: 500 Internal Server Error - 上传暂时失败");
  EXPECT_EQ(qz::cmd::upload_video_file(env(), url, video, "video/webm").error(),
            "上传失败: 500 Internal Server Error - 上传暂时失败");
  EXPECT_EQ(qz::cmd::upload_video_file(env(), url, video, "video/webm").value(), 3);
}

TEST_F(CloudRecords, SendsOnlyRegularFilesOfTheCourseFolders) {
  const std::string url = cloud_->base_url() + "/upload/videos/never-handed-out";
  const std::string accepted = "上传失败: 404 Not Found - 上传地址不存在";  // got past the checks
  const fs::path c = courses() / "c-1";
  fs::create_directories(c / "sub");
  qz::test::spit(c / "video.webm", "abc");
  qz::test::spit(c / "sub" / "video.webm", "abc");
  qz::test::spit(courses() / "video.webm", "abc");  // the folder of the empty course id
  qz::test::spit(courses().parent_path() / "config.json", "{}");
  const fs::path outside = courses().parent_path().parent_path() / "private.webm";
  qz::test::spit(outside, "secret");
  fs::create_symlink(outside, c / "link.webm");
  fs::create_directories(courses().parent_path() / "elsewhere");
  qz::test::spit(courses().parent_path() / "elsewhere" / "video.webm", "abc");
  fs::create_directory_symlink(courses().parent_path() / "elsewhere", courses() / "linked-course");
  ASSERT_EQ(::mkfifo((c / "pipe.webm").c_str(), 0600), 0);
  fs::create_directories(c / "folder.webm");

  const std::string s = courses().string();
  const auto refused = [](const std::string& p) { return "只能上传课程文件夹中的普通文件: " + p; };
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {s + "/c-1/video.webm", accepted},
      {s + "/video.webm", accepted},
      {s + "/c-1/missing.webm", "文件不存在: " + s + "/c-1/missing.webm"},
      {s + "/no-such-course/video.webm", "文件不存在: " + s + "/no-such-course/video.webm"},
      {s + "/c-1/link.webm", refused(s + "/c-1/link.webm")},
      {s + "/linked-course/video.webm", refused(s + "/linked-course/video.webm")},
      {s + "/c-1/pipe.webm", refused(s + "/c-1/pipe.webm")},
      {s + "/c-1/folder.webm", refused(s + "/c-1/folder.webm")},
      {s + "/c-1/sub/video.webm", refused(s + "/c-1/sub/video.webm")},
      {s + "/c-1/../../config.json", refused(s + "/c-1/../../config.json")},
      {s + "/c-1/./video.webm", refused(s + "/c-1/./video.webm")},
      {s + "/../config.json", refused(s + "/../config.json")},
      {(courses().parent_path() / "config.json").string(), refused((courses().parent_path() / "config.json").string())},
      {outside.string(), refused(outside.string())},
      {"c-1/video.webm", refused("c-1/video.webm")},
      {s, refused(s)},
      {s + "/c-1", refused(s + "/c-1")},
      {"", refused("")},
  };
  for (const auto& k : cases)
    EXPECT_EQ(qz::cmd::upload_video_file(env(), url, k.path, "video/webm").error(), k.expected) << k.path;
  // Only the two accepted files were sent, and nothing of the file outside.
  const auto seen = cloud_->requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) EXPECT_EQ(r["body"], "abc");
}

TEST_F(CloudRecords, StreamsALargeVideoWhole) {
  sign_in();
  constexpr std::uint64_t kSize = 20 * 1024 * 1024;
  // Numbered ASCII lines: the stand-in logs the body as text, and any piece sent twice, out of order or
  // skipped shows.
  std::string video;
  video.reserve(kSize);
  char line[16];
  for (int i = 0; video.size() < kSize; ++i) {
    std::snprintf(line, sizeof line, "%015d", i);
    video.append(line, 15).push_back('\n');
  }
  video.resize(kSize);
  const std::string path = write_video("c-1", video);
  const auto [record_id, credential] = submit_with_video(kSize);
  const auto uploaded = qz::cmd::upload_video_file(env(), credential["upload_url"], path, "video/webm");
  ASSERT_TRUE(uploaded.ok()) << uploaded.error();
  EXPECT_EQ(uploaded.value(), kSize);
  const auto puts = requests_to(credential["upload_url"].get<std::string>().substr(cloud_->base_url().size()));
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts.front()["headers"]["content-length"], std::to_string(kSize));
  // libcurl would ask a body this large to wait for "100 Continue"; the storage address is not asked.
  EXPECT_EQ(header_names(puts.front()), (std::set<std::string>{"host", "content-type", "content-length"}));
  EXPECT_TRUE(puts.front()["body"] == video) << "the bytes received differ from the file";
  EXPECT_TRUE(qz::cmd::complete_upload(env(), record_id, credential["key"], kSize).ok());
}

// The upload transfer itself: its time limit and a file that ends early.
TEST_F(CloudRecords, UploadTransferKeepsItsLimitAndNoticesAShortFile) {
  const fs::path file = courses() / "short.webm";
  qz::test::spit(file, "abc");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string url = cloud_->base_url() + "/upload/videos/x";

  // Without the limit this would be an answer 200 after three seconds.
  cloud_->fault({{"path", "/upload/videos/x"}, {"delayMs", 3000}, {"status", 200}});
  auto outcome = qz::http::put_file(url, fd, 3, "video/webm", 300ms);
  EXPECT_EQ(outcome.failure, qz::http::FileUploadOutcome::Failure::request);
  EXPECT_EQ(outcome.status, 0);

  cloud_->reset();
  outcome = qz::http::put_file(url, fd, 10, "video/webm", 5s);
  EXPECT_EQ(outcome.failure, qz::http::FileUploadOutcome::Failure::file);
  EXPECT_EQ(outcome.description, "the file became shorter while it was sent");
  ::close(fd);
}

// A long error answer reaches the pupil only by its first MiB, however much the storage sends.
TEST_F(CloudRecords, ShowsTheStartOfALongErrorAnswer) {
  const std::string video = write_video("c-1", "abc");
  const std::string answer(std::size_t{1536} * 1024, 'e');
  cloud_->fault({{"path", "/upload/videos/x"}, {"status", 403}, {"body", answer}, {"contentType", "text/plain"}});
  const std::string expected = "上传失败: 403 Forbidden - " + answer.substr(0, std::size_t{1024} * 1024);
  const std::string error =
      qz::cmd::upload_video_file(env(), cloud_->base_url() + "/upload/videos/x", video, "video/webm").error();
  EXPECT_TRUE(error == expected) << error.size() << " bytes of text instead of " << expected.size();
}

// A storage that says "201 Created" as soon as the request head is in, then reads no more of the body.
class EarlyAcceptance {
 public:
  EarlyAcceptance() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EarlyAcceptance() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload/videos/x"; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 50) <= 0) {
    }
    if (stop_) return;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
    (void)!::write(c, answer.data(), answer.size());
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The acceptance came before the video went out: nothing was delivered, so the upload failed.
TEST_F(CloudRecords, AnEarlyAcceptanceIsNoUploadUntilTheWholeFileWentOut) {
  const fs::path file = courses() / "large.webm";
  qz::test::spit(file, "");
  // More than the socket buffers of both ends hold, without writing it: the file is sparse.
  constexpr std::uint64_t kSize = std::uint64_t{64} * 1024 * 1024;
  fs::resize_file(file, kSize);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EarlyAcceptance storage;
  const auto outcome = qz::http::put_file(storage.url(), fd, kSize, "video/webm", 1s);
  EXPECT_EQ(outcome.failure, qz::http::FileUploadOutcome::Failure::request);
  EXPECT_EQ(outcome.status, 0);
  ::close(fd);
}

}  // namespace
