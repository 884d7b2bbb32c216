/*
 * Turns a command name and its JSON arguments into one call of a command body and hands the result
 * to the caller's responder. A constant table maps each name to an adapter that reads the
 * arguments and calls the matching entry of the CommandTable, and to a flag that chooses the
 * thread. Flagged commands run and answer on the thread that called dispatch; the others are
 * posted to a thread pool and answer from there. Pool tasks are counted under a mutex, and that
 * count is what wait_idle and the destructor wait on, so that queued work is answered before the
 * pool goes away.
 */
#include "commands/dispatcher.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "cloud/ai_types.h"
#include "cloud/whiteboard_types.h"
#include "commands/commands.h"
#include "core/args.h"
#include "core/settings.h"

namespace qz {

namespace {

// A body that throws something other than a standard exception has no message of its own.
const char kUnknownFailureText[] = "命令执行失败";

using Run = CommandResult (*)(const CommandEnv&, const CommandTable&, const ArgReader&);

// One row of the command table. The array's size is written out, so a new command needs the number
// raised with it: one row too many does not compile, while one too few leaves a row with an empty
// name and a null run pointer, which an empty name would then match.
struct Command {
  // Views a string literal, so it stays valid for the whole run and can be handed out by
  // command_names without a copy.
  std::string_view name;
  // True keeps the body on the thread that calls dispatch, which is held until the answer is
  // given; such calls made from one thread are therefore answered in call order. False sends it to
  // the pool, where bodies can overlap and answers can come in another order than the calls.
  bool runs_inline;
  // A plain function pointer, which the table's lambdas convert to only because they capture
  // nothing; whatever a row needs must come in through the three parameters.
  Run run;
};

// Arguments are read into locals one statement at a time: the refusal must name the first argument
// in table order, and the order in which a call's arguments are evaluated is unspecified.
const std::array<Command, 27> kCommands = {{
    {"ai_chat", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const AiChatRequest req = a.record("req", read_ai_chat_request);
       return t.ai_chat(env, req);
     }},
    {"ai_chat_stream", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const AiChatRequest req = a.record("req", read_ai_chat_request);
       // Read after req, so when both arguments are bad the refusal names req.
       const std::string client_request_id = a.text("clientRequestId");
       return t.ai_chat_stream(env, req, client_request_id);
     }},
    {"speak_tts", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string text = a.text("text");
       const std::string voice = a.text("voice");
       const std::string instruction = a.text("instruction");
       const std::string persona = a.text("persona");
       const std::string course_id = a.text("courseId");
       return t.speak_tts(env, text, voice, instruction, persona, course_id);
     }},
    {"transcribe_audio", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string b64 = a.text("b64");
       const std::string mime = a.text("mime");
       const std::string course_id = a.text("courseId");
       return t.transcribe_audio(env, b64, mime, course_id);
     }},
    {"translate_student", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string course_id = a.text("courseId");
       const std::string text = a.text("text");
       return t.translate_student(env, course_id, text);
     }},
    {"analyze_whiteboard", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const WhiteboardAnalysisRequest req = a.record("req", read_whiteboard_analysis_request);
       return t.analyze_whiteboard(env, req);
     }},
    {"convert_office_document", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string file_name = a.text("fileName");
       // The conversion body replaces an empty type with application/octet-stream and checks the
       // syntax of any other, so neither is handled here.
       const std::string mime = a.text("mime");
       const std::string bytes_b64 = a.text("bytesB64");
       return t.convert_office_document(env, file_name, mime, bytes_b64);
     }},
    {"login_student", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string login_name = a.text("loginName");
       const std::string pin = a.text("pin");
       return t.login_student(env, login_name, pin);
     }},
    {"logout_student", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader&) { return t.logout_student(env); }},
    {"load_settings", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader&) { return t.load_settings(env); }},
    {"save_settings", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const Settings settings = a.record("settings", settings_from_json);
       return t.save_settings(env, settings);
     }},
    {"clear_saved_session", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader&) { return t.clear_saved_session(env); }},
    {"today_courses", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader&) { return t.today_courses(env); }},
    {"course_records", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader&) { return t.course_records(env); }},
    {"sync_classroom_draft", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string course_id = a.text("courseId");
       const std::string idempotency_key = a.text("idempotencyKey");
       const std::string started_at = a.text("startedAt");
       // Passed on as raw text: the command body parses it, so malformed JSON is refused there and
       // not by the argument reader.
       const std::string update_payload = a.text("updatePayload");
       // A missing recordId stays distinct from a text up to the body, which treats a missing or
       // empty id, or a revision of 0 or less, as no known draft and makes the creation call
       // first.
       const std::optional<std::string> record_id = a.optional_text("recordId");
       const std::optional<std::int64_t> revision = a.optional_integer("revision");
       return t.sync_classroom_draft(env, course_id, idempotency_key, started_at, update_payload, record_id, revision);
     }},
    {"submit_course_record", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string payload = a.text("payload");
       return t.submit_course_record(env, payload);
     }},
    {"upload_video_file", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string upload_url = a.text("uploadUrl");
       const std::string file_path = a.text("filePath");
       const std::string content_type = a.text("contentType");
       return t.upload_video_file(env, upload_url, file_path, content_type);
     }},
    {"complete_upload", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string record_id = a.text("recordId");
       const std::string key = a.text("key");
       const std::uint64_t size = a.unsigned_integer("size");
       return t.complete_upload(env, record_id, key, size);
     }},
    {"app_data_dir", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader&) { return t.app_data_dir(env); }},
    {"ensure_course_dir", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string course_id = a.text("courseId");
       return t.ensure_course_dir(env, course_id);
     }},
    {"save_course_json", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string course_id = a.text("courseId");
       const std::string filename = a.text("filename");
       const std::string content = a.text("content");
       return t.save_course_json(env, course_id, filename, content);
     }},
    {"read_course_json", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string course_id = a.text("courseId");
       const std::string filename = a.text("filename");
       return t.read_course_json(env, course_id, filename);
     }},
    {"append_course_file_b64", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string course_id = a.text("courseId");
       const std::string filename = a.text("filename");
       const std::string b64 = a.text("b64");
       const bool truncate = a.boolean("truncate");
       return t.append_course_file_b64(env, course_id, filename, b64, truncate);
     }},
    {"course_video_path", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string course_id = a.text("courseId");
       const std::string filename = a.text("filename");
       return t.course_video_path(env, course_id, filename);
     }},
    {"list_local_courses", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader&) { return t.list_local_courses(env); }},
    // A lesson's video can be hundreds of megabytes: the join must not hold the window.
    {"join_course_videos", false,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string course_id = a.text("courseId");
       const std::string filename = a.text("filename");
       const std::uint64_t runs = a.unsigned_integer("runs");
       return t.join_course_videos(env, course_id, filename, runs);
     }},
    {"remove_course_videos", true,
     [](const CommandEnv& env, const CommandTable& t, const ArgReader& a) {
       const std::string course_id = a.text("courseId");
       const std::string filename = a.text("filename");
       return t.remove_course_videos(env, course_id, filename);
     }},
}};

// Returns a pointer into the constant table, valid for the whole run, so a pool task may keep it.
// The scan is linear and the first match wins, so names have to stay unique: a second row with the
// same name would never be reached.
const Command* find_command(std::string_view name) {
  // string_view equality compares every byte: no case folding, trimming or prefix match.
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// Reads the arguments and runs the body; whatever goes wrong becomes the one failure text.
CommandResult run_command(const Command& c, const CommandEnv& env, const CommandTable& table,
                          const nlohmann::json& args) {
  try {
    // Built inside the try, so an exception from setting up the reader or reading an argument
    // becomes a failure result just like one from the body.
    const ArgReader reader(c.name, args);
    return c.run(env, table, reader);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail(kUnknownFailureText);
  }
}

// The responder belongs to the shell; a fault inside it must neither reach a pool thread (which would
// end the process) nor lead to a second answer.
void answer(const Responder& respond, CommandResult result) noexcept {
  try {
    respond(std::move(result));
  } catch (...) {
  }
}

// A non-zero request is taken as it is, even 1. For 0 the hardware decides, with a floor of 2
// because hardware_concurrency may return 0 when it cannot tell: 8 reported gives 8 threads, while
// 1 or 0 gives 2, so one slow cloud call does not hold up every other pooled command.
unsigned pool_size(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

// Binds every entry to its real body in cmd. Since the dispatcher takes the table as a parameter
// and the rows call through it, a caller can replace single entries before passing it in, and
// names, argument reading and thread choice stay the same.
CommandTable::CommandTable()
    : ai_chat(cmd::ai_chat),
      ai_chat_stream(cmd::ai_chat_stream),
      speak_tts(cmd::speak_tts),
      transcribe_audio(cmd::transcribe_audio),
      translate_student(cmd::translate_student),
      analyze_whiteboard(cmd::analyze_whiteboard),
      convert_office_document(cmd::convert_office_document),
      login_student(cmd::login_student),
      today_courses(cmd::today_courses),
      course_records(cmd::course_records),
      sync_classroom_draft(cmd::sync_classroom_draft),
      submit_course_record(cmd::submit_course_record),
      upload_video_file(cmd::upload_video_file),
      complete_upload(cmd::complete_upload),
      logout_student(cmd::logout_student),
      load_settings(cmd::load_settings),
      save_settings(cmd::save_settings),
      clear_saved_session(cmd::clear_saved_session),
      app_data_dir(cmd::app_data_dir),
      ensure_course_dir(cmd::ensure_course_dir),
      save_course_json(cmd::save_course_json),
      read_course_json(cmd::read_course_json),
      append_course_file_b64(cmd::append_course_file_b64),
      course_video_path(cmd::course_video_path),
      list_local_courses(cmd::list_local_courses),
      join_course_videos(cmd::join_course_videos),
      remove_course_videos(cmd::remove_course_videos) {}

// State shared between the calling threads and the pool tasks. Tasks refer to it by reference, so
// it must outlive the last of them; the destructor sees to that.
struct Dispatcher::Impl {
  Impl(CommandEnv e, unsigned threads, CommandTable t)
      : env(std::move(e)), table(std::move(t)), pool(pool_size(threads)) {}

  // Env and table are read by several threads at once without the mutex; being const, neither can
  // be reassigned while a command runs.
  const CommandEnv env;
  const CommandTable table;
  // Declared before the mutex and the condition variable, so it is destroyed after them. The
  // threads must therefore be joined before Impl is destroyed, or a worker could still be using a
  // mutex that is gone.
  asio::thread_pool pool;

  std::mutex mutex;
  std::condition_variable idle;
  // Guarded by mutex. Inline commands are not counted, as they finish before dispatch returns.
  std::size_t running = 0;  // tasks started and not yet answered

  // Called once the answer has been given. Only the step from 1 to 0 wakes the waiters, since they
  // wait for nothing else.
  void task_done() {
    std::lock_guard<std::mutex> lock(mutex);
    if (--running == 0) idle.notify_all();
  }
};

Dispatcher::Dispatcher(CommandEnv env, unsigned pool_threads, CommandTable table)
    : impl_(std::make_unique<Impl>(std::move(env), pool_threads, std::move(table))) {}

// Blocks until the pooled commands have been answered. It must not run inside a pooled body or its
// responder: that task is still counted until its responder returns, so the wait would never end.
Dispatcher::~Dispatcher() {
  // thread_pool's own destructor stops the pool and would drop queued tasks unanswered.
  wait_idle();
  // The count reaches 0 shortly before the last task returns, so the join waits for the threads to
  // leave task_done before Impl is destroyed.
  impl_->pool.join();
}

// False means only that the name is unknown, and the responder is then never called. A command
// that fails still gives true, with the failure passed to the responder. For an inline command the
// responder has already run when this returns; for a pooled one it may run before or after, on
// another thread.
bool Dispatcher::dispatch(std::string_view name, nlohmann::json args, Responder respond) {
  const Command* c = find_command(name);
  if (c == nullptr) return false;
  Impl& impl = *impl_;
  if (c->runs_inline) {
    answer(respond, run_command(*c, impl.env, impl.table, args));
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    // Counted before the post, because the task may finish before post returns: lowering the
    // unsigned count from 0 would wrap it, and wait_idle could miss work just queued.
    ++impl.running;
  }
  // Shared so that the responder survives a post that fails before the task exists.
  auto responder = std::make_shared<const Responder>(std::move(respond));
  try {
    // The task owns the arguments and shares the responder, as dispatch's own locals may be gone
    // when it runs. Impl is held by reference and the row by pointer, since both outlast the task.
    asio::post(impl.pool, [&impl, c, args = std::move(args), responder]() {
      answer(*responder, run_command(*c, impl.env, impl.table, args));
      // Must follow the answer: in the other order, wait_idle could return while a responder is
      // still running.
      impl.task_done();
    });
  } catch (...) {
    // Not started (out of memory): the call is still handled, so it still gets its one answer.
    answer(*responder, fail(kUnknownFailureText));
    impl.task_done();
  }
  return true;
}

// Returns at once when nothing is pooled, and the predicate absorbs spurious wake-ups. It does not
// block new calls, so another thread's dispatch can raise the count again straight after.
void Dispatcher::wait_idle() {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->idle.wait(lock, [this] { return impl_->running == 0; });
}

// The reference points into Impl, so it must not be kept beyond the dispatcher's life.
const CommandEnv& Dispatcher::env() const { return impl_->env; }

// Lists the names in table order. The vector is built on the first call, which the language makes
// thread-safe for a local static, and later calls return the same one.
const std::vector<std::string_view>& Dispatcher::command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    v.reserve(kCommands.size());
    for (const Command& c : kCommands) v.push_back(c.name);
    return v;
  }();
  return names;
}

// Gives false for an unknown name as well as for a pooled command; only dispatch's return value
// tells the two apart.
bool Dispatcher::runs_inline(std::string_view name) {
  const Command* c = find_command(name);
  return c != nullptr && c->runs_inline;
}

}  // namespace qz
