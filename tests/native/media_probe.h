#pragma once
// What ffprobe and ffmpeg find in a video file, as the cloud's players would: its packets with their times, places
// and hashes, and the decoder's first complaint.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qz::test {

inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

struct Packet {
  std::string kind;  // "video" or "audio"
  double pts = 0;
  double dts = 0;
  double duration = 0;
  long long pos = -1;
  long long size = 0;
  std::string hash;  // of the packet's bytes
};

inline double number(const std::string& text) { return text == "N/A" || text.empty() ? 0 : std::atof(text.c_str()); }

inline std::vector<Packet> packets(const std::filesystem::path& file) {
  const std::string out = run_command(
      "ffprobe -v error -show_data_hash CRC32 "
      "-show_entries packet=codec_type,pts_time,dts_time,duration_time,pos,size,data_hash -of compact=p=0 " +
      quoted(file));
  std::vector<Packet> all;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t bar = line.find('|', at);
      if (bar == std::string::npos) bar = line.size();
      const std::string pair = line.substr(at, bar - at);
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos) fields[pair.substr(0, eq)] = pair.substr(eq + 1);
      at = bar + 1;
    }
    if (fields["codec_type"].empty()) continue;
    all.push_back(Packet{fields["codec_type"], number(fields["pts_time"]), number(fields["dts_time"]),
                         number(fields["duration_time"]), std::atoll(fields["pos"].c_str()),
                         std::atoll(fields["size"].c_str()), fields["data_hash"]});
  }
  return all;
}

inline std::size_t count(const std::vector<Packet>& all, const std::string& kind) {
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const Packet& p) { return p.kind == kind; }));
}

// Where a track ends: the latest end of its packets.
inline double track_end(const std::vector<Packet>& all, const std::string& kind) {
  double end = 0;
  for (const Packet& p : all)
    if (p.kind == kind) end = std::max(end, p.pts + p.duration);
  return end;
}

// The decoder's first complaint about `file`, if any.
inline std::string decode_errors(const std::filesystem::path& file) {
  const std::string all = run_command("ffmpeg -nostdin -v error -i " + quoted(file) + " -f null - 2>&1");
  return all.substr(0, all.find('\n'));
}

// Where a track of `file` stops going forward: the first packet whose decoding time is not after the one before.
inline std::string backwards_in(const std::vector<Packet>& all) {
  std::map<std::string, double> last;
  for (const Packet& p : all) {
    if (last.count(p.kind) != 0 && p.dts <= last[p.kind])
      return p.kind + " goes back from " + std::to_string(last[p.kind]) + " to " + std::to_string(p.dts);
    last[p.kind] = p.dts;
  }
  return "";
}

}  // namespace qz::test
