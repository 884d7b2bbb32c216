#pragma once
// Whole-file reads and writes for test fixtures, and a guard for work that might wait on a FIFO.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>

namespace qz::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `text` as the whole file, creating its folder when needed.
inline void spit(const std::filesystem::path& p, const std::string& text) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs `work` on a thread of its own and tells whether it ended by itself. Work still stuck after a
// generous while (opening the FIFO at `fifo`, which would freeze the window) is released by opening and
// closing the FIFO's other end, so the test fails instead of hanging.
inline bool ends_without_waiting_on(const std::filesystem::path& fifo, const std::function<void()>& work) {
  std::signal(SIGPIPE, SIG_IGN);  // a released writer finds no reader
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    work();
    done.set_value();
  });
  const bool by_itself = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  runner.join();
  return by_itself;
}

}  // namespace qz::test
