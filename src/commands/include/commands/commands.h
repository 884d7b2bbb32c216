#pragma once
// Entry function of every command. The dispatcher reads and checks the arguments, then calls one of
// these; each answers with a JSON value or one failure text. Records arrive already read and checked.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_env.h"
#include "core/outcome.h"

namespace qz {

struct Settings;                   // core/settings.h
struct AiChatRequest;              // cloud/ai_types.h
struct WhiteboardAnalysisRequest;  // cloud/whiteboard_types.h

namespace cmd {

// Each group's bodies live in the file named above it. Network commands run as tasks on the pool;
// local commands run inline on the UI thread.

// ---- commands/account.cpp: signing in (network) and out (local) -----------------------------------
Outcome login_student(const CommandEnv& env, const std::string& login_name, const std::string& pin);
Outcome logout_student(const CommandEnv& env);

// ---- commands/courses.cpp: today's lessons and the record history (network) ------------------------
Outcome today_courses(const CommandEnv& env);
Outcome course_records(const CommandEnv& env);

// ---- commands/settings.cpp: config.json (local) ----------------------------------------------------
Outcome load_settings(const CommandEnv& env);
Outcome save_settings(const CommandEnv& env, const Settings& settings);
Outcome clear_saved_session(const CommandEnv& env);

// ---- commands/course_files.cpp: the data folder and the course folders (local) --------------------
Outcome app_data_dir(const CommandEnv& env);
Outcome ensure_course_dir(const CommandEnv& env, const std::string& course_id);
Outcome save_course_json(const CommandEnv& env, const std::string& course_id, const std::string& filename,
                         const std::string& content);
Outcome read_course_json(const CommandEnv& env, const std::string& course_id, const std::string& filename);
Outcome append_course_file_b64(const CommandEnv& env, const std::string& course_id, const std::string& filename,
                               const std::string& b64, bool truncate);
Outcome course_video_path(const CommandEnv& env, const std::string& course_id, const std::string& filename);
Outcome list_local_courses(const CommandEnv& env);

// ---- commands/pending.cpp: commands whose bodies have not landed yet (network) ---------------------
Outcome ai_chat(const CommandEnv& env, const AiChatRequest& req);
Outcome ai_chat_stream(const CommandEnv& env, const AiChatRequest& req, const std::string& client_request_id);
Outcome speak_tts(const CommandEnv& env, const std::string& text, const std::string& voice,
                  const std::string& instruction, const std::string& persona, const std::string& course_id);
Outcome transcribe_audio(const CommandEnv& env, const std::string& b64, const std::string& mime,
                         const std::string& course_id);
Outcome translate_student(const CommandEnv& env, const std::string& course_id, const std::string& text);
Outcome analyze_whiteboard(const CommandEnv& env, const WhiteboardAnalysisRequest& req);
Outcome convert_office_document(const CommandEnv& env, const std::string& file_name, const std::string& mime,
                                const std::string& bytes_b64);
Outcome sync_classroom_draft(const CommandEnv& env, const std::string& course_id, const std::string& idempotency_key,
                             const std::string& started_at, const std::string& update_payload,
                             const std::optional<std::string>& record_id, const std::optional<std::int64_t>& revision);
Outcome submit_course_record(const CommandEnv& env, const std::string& payload);
Outcome upload_video_file(const CommandEnv& env, const std::string& upload_url, const std::string& file_path,
                          const std::string& content_type);
Outcome complete_upload(const CommandEnv& env, const std::string& record_id, const std::string& key,
                        std::uint64_t size);

}  // namespace cmd

// Commands whose bodies have not landed yet; each of them answers "该功能尚未提供".
const std::vector<std::string>& pending_commands();

}  // namespace qz
