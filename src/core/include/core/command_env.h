#pragma once
// What every command may use besides its arguments, and how it answers. Native code keeps no state
// between commands: these are fixed seams (build-time cloud address, folder lookup, token sealing,
// event delivery) that the executable fills with the real thing and tests fill with stand-ins.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace qz {

class FolderSource;  // per-user and executable folders (core/folders.h)
class TokenSealer;   // per-user sealing of the bearer token (core/sealer.h)
class VideoJoiner;   // joining a lesson's recorded runs into one video (core/video_join.h)

// Delivers one native event to the page; callable from any thread.
using EventSink = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

struct CommandEnv {
  std::string cloud_base_url;  // fixed at build time, no trailing "/"
  std::shared_ptr<const FolderSource> folders;
  std::shared_ptr<const TokenSealer> sealer;
  EventSink emit;
  std::shared_ptr<const VideoJoiner> video_joiner;
};

// The answer of every command: a JSON value (ordered: results such as the settings carry a key order),
// or one failure text.
using CommandResult = Result<nlohmann::ordered_json>;

// The answer of a command that has no value of its own: null, or the failure text.
CommandResult answer_of(const Result<void>& done);

// Answers one page call; called exactly once per handled call, from the UI thread for inline commands
// and from a pool thread for tasks (the shell marshals it back to the UI thread).
using Responder = std::function<void(CommandResult)>;

// "Command {} not found" for a name that no command handler took.
std::string command_not_found_text(std::string_view name);

}  // namespace qz
