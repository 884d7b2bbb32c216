// The HTTP client underneath every cloud command: charset decoding, status labels, addresses and the
// rule that loopback is never reached through a proxy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/call.h"
#include "cloud/http_client.h"
#include "cloud_stand_in.h"

namespace {

using qz::http::decode_text;

// Bytes that cannot be decoded come out as U+FFFD (EF BF BD): one for the stray FF, one for the
// cut-off pair E4 BD. The literals are split between \xFF and cd because a hex escape takes in
// every hex digit that follows, so \xFFcd would be read as a single escape. The long row puts its
// bad byte behind 10000 good ones, so the end of a large body is checked as well.
TEST(HttpClient, DecodesBodiesByTheirDeclaredCharset) {
  struct Case {
    std::string bytes, content_type, text;
  } cases[] = {
      {"caf\xC3\xA9", "text/plain", "café"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "café"},
      {"\xC4\xE3\xBA\xC3", "text/html; charset=\"gbk\"", "你好"},
      {"ab\xFF"
       "cd",
       "application/json",
       "ab\xEF\xBF\xBD"
       "cd"},
      {"ab\xE4\xBD", "", "ab\xEF\xBF\xBD"},                               // cut off inside a character
      {"x\xC3\xA9", "text/plain; charset=no-such-charset", "x\xC3\xA9"},  // unknown: UTF-8
      {"x\xFF", "text/plain; charset=../../etc/x", "x\xEF\xBF\xBD"},      // not a charset name: UTF-8
      {std::string(10000, 'a') + "\xFF", "text/plain", std::string(10000, 'a') + "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text) << c.content_type;
}

TEST(HttpClient, LabelsStatusesWithStandardReasonPhrases) {
  EXPECT_EQ(qz::cloud::status_label(401), "401 Unauthorized");
  EXPECT_EQ(qz::cloud::status_label(404), "404 Not Found");
  EXPECT_EQ(qz::cloud::status_label(409), "409 Conflict");
  EXPECT_EQ(qz::cloud::status_label(503), "503 Service Unavailable");
  EXPECT_EQ(qz::cloud::status_label(599), "599");  // no standard phrase: the number alone
}

// Trailing slashes of the base are dropped before /api is added, so a base with three slashes and
// one with none give the same shape of address.
TEST(HttpClient, AddressesEndWithOneSlashBeforeApi) {
  EXPECT_EQ(qz::cloud::api_url("https://c.example", "/student/records"), "https://c.example/api/student/records");
  EXPECT_EQ(qz::cloud::api_url("https://c.example///", "/auth/login"), "https://c.example/api/auth/login");
}

TEST(HttpClient, RecognisesLoopbackHosts) {
  for (const char* host :
       {"localhost", "LocalHost", "127.0.0.1", "127.0.0.2", "127.255.1.9", "::1", "[::1]", "[0:0:0:0:0:0:0:1]"})
    EXPECT_TRUE(qz::http::is_loopback_host(host)) << host;
  for (const char* host : {"0.0.0.0", "128.0.0.1", "cloud.example", "localhost.example", "::2", "[::]", ""})
    EXPECT_FALSE(qz::http::is_loopback_host(host)) << host;
}

// A proxy that answers every request itself and remembers its request lines.
class FakeProxy {
 public:
  // The port is left at 0 so that bind picks a free one, and getsockname reads it back for url().
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns.
  FakeProxy() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before fd_ is closed, because serve() polls and accepts on it until it
  // sees stop_; an idle thread notices within about 50 ms.
  ~FakeProxy() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> request_lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[1024];
      // The head may arrive in pieces, so the blank line is looked for in everything gathered so
      // far. A client that closes or stays silent for 2 seconds ends the loop, and what came is
      // still recorded and answered.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        // The line is stored before the answer goes out, so a caller that has its response finds
        // its request in request_lines().
        std::lock_guard lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string body = R"({"ok":true,"data":"via proxy"})";
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(c, answer.data(), answer.size());
      close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Started in the constructor's body, when mutex_ and lines_ below already exist, and joined
  // before they are destroyed.
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value removes the variable. The old value is copied, since setenv may invalidate the
  // pointer that getenv gave.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClient, ReachesLoopbackDirectlyAndOtherHostsThroughTheEnvironmentsProxy) {
  qz::test::StandInCloud cloud;
  FakeProxy proxy;
  ScopedEnv http_proxy("http_proxy", proxy.url().c_str());
  ScopedEnv all_proxy("ALL_PROXY", nullptr);
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  const std::string port = std::to_string(cloud.port());

  auto get = [](const std::string& url) {
    auto client = qz::http::build_client(url, std::chrono::seconds(10));
    return client->send(qz::http::Request{});
  };

  // The stand-in answers a request without a token itself, with 401.
  EXPECT_EQ(get("http://LOCALHOST:" + port + "/api/auth/me").head.status, 401);
  EXPECT_EQ(get("http://127.0.0.1:" + port + "/api/auth/me").head.status, 401);
  // Nothing listens on these two, so a direct attempt cannot connect; through the proxy it would succeed.
  for (const std::string host : {"127.0.0.2", "[::1]"}) {
    const auto r = get("http://" + host + ":" + port + "/api/auth/me");
    EXPECT_EQ(r.failure, qz::http::Response::Failure::before_head) << host;
    EXPECT_TRUE(r.cannot_connect) << host;
  }
  EXPECT_TRUE(proxy.request_lines().empty());

  // Any other host goes through the proxy.
  const auto named = get("http://cloud.example.invalid/api/auth/me");
  EXPECT_EQ(named.body, R"({"ok":true,"data":"via proxy"})");
  const auto any = get("http://0.0.0.0:" + port + "/api/auth/me");
  EXPECT_EQ(any.body, R"({"ok":true,"data":"via proxy"})");
  // A plain HTTP request sent to a proxy carries the full address in its request line. The order
  // is that of the calls, as the proxy serves one connection at a time.
  EXPECT_EQ(proxy.request_lines(), (std::vector<std::string>{"GET http://cloud.example.invalid/api/auth/me HTTP/1.1",
                                                             "GET http://0.0.0.0:" + port + "/api/auth/me HTTP/1.1"}));
}

}  // namespace
