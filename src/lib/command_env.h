#pragma once
// What every command may use besides its arguments. Native code keeps no state between commands:
// these are fixed seams (build-time cloud address, folder lookup, token sealing, event delivery)
// that the executable fills with the real thing and tests fill with stand-ins.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace qz {

class FolderSource;   // per-user and executable folders (src/platform/user_folders.h)
class TokenSealer;    // per-user sealing of the bearer token (src/platform/token_sealer.h)

// Delivers one native event to the page; callable from any thread.
using EventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

struct CommandEnv {
  std::string cloud_base_url;                  // fixed at build time, no trailing "/"
  std::shared_ptr<const FolderSource> folders;
  std::shared_ptr<const TokenSealer> sealer;
  EventSink emit;
};

}  // namespace qz
