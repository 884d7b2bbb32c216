#pragma once
// Routes the page's named commands to their entry functions: twelve inline on the calling (UI) thread,
// fifteen as tasks on a thread pool. Every handled call is answered exactly once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_env.h"

namespace qz {

struct Settings;
struct AiChatRequest;
struct WhiteboardAnalysisRequest;

// The entry function behind every command name. Default-constructed it holds the program's own
// qz::cmd::* functions; tests replace single entries to see exactly what the dispatcher passed on.
struct CommandTable {
  template <class... A>
  using Entry = std::function<CommandResult(const CommandEnv&, A...)>;
  using Text = const std::string&;

  Entry<const AiChatRequest&> ai_chat;
  Entry<const AiChatRequest&, Text> ai_chat_stream;
  Entry<Text, Text, Text, Text, Text> speak_tts;
  Entry<Text, Text, Text> transcribe_audio;
  Entry<Text, Text> translate_student;
  Entry<const WhiteboardAnalysisRequest&> analyze_whiteboard;
  Entry<Text, Text, Text> convert_office_document;
  Entry<Text, Text> login_student;
  Entry<> today_courses;
  Entry<> course_records;
  Entry<Text, Text, Text, Text, const std::optional<std::string>&, const std::optional<std::int64_t>&>
      sync_classroom_draft;
  Entry<Text> submit_course_record;
  Entry<Text, Text, Text> upload_video_file;
  Entry<Text, Text, std::uint64_t> complete_upload;
  Entry<> logout_student;
  Entry<> load_settings;
  Entry<const Settings&> save_settings;
  Entry<> clear_saved_session;
  Entry<> app_data_dir;
  Entry<Text> ensure_course_dir;
  Entry<Text, Text, Text> save_course_json;
  Entry<Text, Text> read_course_json;
  Entry<Text, Text, Text, bool> append_course_file_b64;
  Entry<Text, Text> course_video_path;
  Entry<> list_local_courses;
  Entry<Text, Text, std::uint64_t> join_course_videos;
  Entry<Text, Text> remove_course_videos;

  CommandTable();  // the program's own entry functions
};

class Dispatcher {
 public:
  // pool_threads 0: one per core (at least two).
  explicit Dispatcher(CommandEnv env, unsigned pool_threads = 0, CommandTable table = CommandTable());
  ~Dispatcher();  // waits for running tasks
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Returns false when the name is not one of the program's commands (the caller then answers
  // "Command {} not found"); otherwise the call is answered through `respond`. `args` is taken by
  // value so that a task can own it without a second copy.
  bool dispatch(std::string_view name, nlohmann::json args, Responder respond);

  // Blocks until every started task has answered (tests and shutdown).
  void wait_idle();

  const CommandEnv& env() const;

  // The 27 command names, and whether a name runs inline on the caller's thread.
  static const std::vector<std::string_view>& command_names();
  static bool runs_inline(std::string_view name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz
