#include "platform/gpu_policy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "core/fd_io.h"

namespace qz {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
  // Mesa's rasterisers (llvmpipe, softpipe, the classic swrast "Software Rasterizer"), Google's
  // SwiftShader, and the D3D12 driver on WSL's "Microsoft Basic Render Driver" (WARP, a CPU renderer).
  static constexpr std::array<std::string_view, 6> kSoftware = {"llvmpipe", "softpipe",    "software rasterizer",
                                                                "swrast",   "swiftshader", "basic render driver"};
  const std::string text = lower(gl_renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

AccelerationPolicy acceleration_policy(const GpuFindings& findings) {
  if (!findings.render_node || !findings.gl || !findings.gl->egl) return AccelerationPolicy::Never;
  const std::string& renderer = findings.gl->gl_renderer;
  if (renderer.empty() || is_software_renderer(renderer)) return AccelerationPolicy::Never;
  return AccelerationPolicy::WebKitDefault;
}

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    // A node this user may not open (not in the render group) is as good as none: WebKit could not use it.
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

std::optional<GlFindings> run_probe_isolated(const std::function<GlFindings()>& probe,
                                             std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // The child: ask, write the answer, and leave at once without running the program's exit handlers
    // (and without tearing the driver down: the kernel does that faster).
    ::close(fds[0]);
    // Drivers complain on stderr when they find no hardware; that is the expected answer here, not news.
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
    int status = 1;
    try {
      const GlFindings found = probe();
      const nlohmann::json answer = {{"egl", found.egl}, {"renderer", found.gl_renderer}};
      const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (write_all(fds[1], text.data(), text.size()).ok()) status = 0;
    } catch (...) {
    }
    ::_exit(status);
  }

  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  bool complete = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{fds[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (got == 0) {
      complete = true;  // the child closed its end: everything it had to say is here
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  // A child past its deadline is stopped; one that has answered is leaving anyway. Either way it is reaped.
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete) return std::nullopt;

  const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("egl") || !answer["egl"].is_boolean() || !answer.contains("renderer") ||
      !answer["renderer"].is_string()) {
    return std::nullopt;  // crashed before or while writing
  }
  return GlFindings{answer["egl"].get<bool>(), answer["renderer"].get<std::string>()};
}

}  // namespace qz
