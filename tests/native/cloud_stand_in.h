#pragma once
// The stand-in cloud as a test fixture: a Node process on a free loopback port, its fault switches and
// request log, and a command environment whose data folder and sealing key live in a temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/http_client.h"
#include "core/command_env.h"
#include "platform/token_sealer.h"
#include "platform/user_folders.h"

extern char** environ;

namespace qz::test {

class StandInCloud {
 public:
  StandInCloud() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string script = std::string(QZ_SOURCE_DIR) + "/tools/stand-in-cloud/server.mjs";
    std::string node = "node", port_flag = "--port", port = "0";
    char* argv[] = {node.data(), script.data(), port_flag.data(), port.data(), nullptr};
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start node");
    // The server prints "stand-in cloud on http://127.0.0.1:<port>/" once it listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        throw std::runtime_error("stand-in silent");
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("stand-in ended");
      line.append(buf, static_cast<size_t>(n));
    }
    const auto at = line.find("http://");
    const auto end = line.find('/', at + 7);
    if (at == std::string::npos || end == std::string::npos) throw std::runtime_error("stand-in said: " + line);
    base_url_ = line.substr(at, end - at);
    port_ = std::stoi(base_url_.substr(base_url_.rfind(':') + 1));
  }
  ~StandInCloud() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
  }
  StandInCloud(const StandInCloud&) = delete;
  StandInCloud& operator=(const StandInCloud&) = delete;

  const std::string& base_url() const { return base_url_; }
  int port() const { return port_; }

  // POST /__control/fault: {path, method?, status?, body?, contentType?, delayMs?, stallMs?, drop?, times?}
  void fault(const nlohmann::json& f) { control("POST", "/__control/fault", f.dump()); }
  void reset() { control("POST", "/__control/reset", "{}"); }
  // POST /__control/state: replaces the named parts of the stand-in's state, e.g. {"draftSwitches": {...}}.
  void set_state(const nlohmann::json& parts) { control("POST", "/__control/state", parts.dump()); }
  nlohmann::json requests() { return nlohmann::json::parse(control("GET", "/__control/requests", std::nullopt)); }

 private:
  std::string control(const std::string& method, const std::string& path, std::optional<std::string> body) {
    auto client = http::build_client(base_url_ + path, std::chrono::seconds(10));
    http::Request request;
    request.method = method;
    request.body = std::move(body);
    auto response = client->send(request);
    if (!response.ok() || response.head.status != 200) throw std::runtime_error("control " + path + " failed");
    return response.body;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string base_url_;
  int port_ = 0;
};

// A temporary folder holding the data folder ("exe/data") and the sealing key; removed at the end.
class TempEnv {
 public:
  explicit TempEnv(const std::string& cloud_base_url) {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("qz-cloud-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_ / "exe");
    std::ofstream(dir_ / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    env.cloud_base_url = cloud_base_url;
    env.folders = std::make_shared<FixedFolderSource>(dir_ / "exe", dir_ / "roaming", dir_ / "local");
    env.sealer = std::make_shared<SodiumTokenSealer>(dir_ / "keys" / "token.key", dir_ / "machine-id");
  }
  ~TempEnv() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path config_file() const { return dir_ / "exe" / "data" / "config.json"; }
  std::string config_text() const {
    std::ifstream in(config_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  CommandEnv env;

 private:
  std::filesystem::path dir_;
};

// One stand-in cloud for a whole test suite, reset before each test, and a fresh command environment.
class CloudTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cloud_ = new StandInCloud(); }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  void SetUp() override {
    cloud_->reset();
    temp_ = std::make_unique<TempEnv>(cloud_->base_url());
  }
  const CommandEnv& env() { return temp_->env; }

  inline static StandInCloud* cloud_ = nullptr;
  std::unique_ptr<TempEnv> temp_;
};

}  // namespace qz::test
