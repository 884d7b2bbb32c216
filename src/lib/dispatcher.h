#pragma once
// Routes the page's named commands to their entry functions: eleven inline on the calling (UI) thread,
// fourteen as tasks on a thread pool. Every handled call is answered exactly once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command_env.h"
#include "outcome.h"

namespace qz {

// Answers one page call; called exactly once per handled call, from the UI thread for inline commands
// and from a pool thread for tasks (the shell marshals it back to the UI thread).
using Responder = std::function<void(Outcome)>;

class Dispatcher {
 public:
  explicit Dispatcher(CommandEnv env, unsigned pool_threads = 0);  // 0: one per core
  ~Dispatcher();  // waits for running tasks
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Returns false when the name is not one of the program's commands (the caller then answers
  // "Command {} not found"); otherwise the call is answered through `respond`.
  bool dispatch(std::string_view name, const nlohmann::json& args, Responder respond);

  // Blocks until every started task has answered (tests and shutdown).
  void wait_idle();

  const CommandEnv& env() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "Command {} not found" for a name the dispatcher did not handle.
std::string command_not_found_text(std::string_view name);

}  // namespace qz
