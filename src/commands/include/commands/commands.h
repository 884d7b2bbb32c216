#pragma once
// Entry function of every command. The dispatcher reads and checks the arguments, then calls one of
// these; each answers with a CommandResult: a JSON value or one failure text. Records arrive already read and checked.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_env.h"

namespace qz {

struct Settings;                   // core/settings.h
struct AiChatRequest;              // cloud/ai_types.h
struct WhiteboardAnalysisRequest;  // cloud/whiteboard_types.h

namespace cmd {

// Each group's bodies live in the file named above it. Network commands run as tasks on the pool;
// local commands run inline on the UI thread.

// ---- commands/account.cpp: signing in (network) and out (local) -----------------------------------
// Sign-in has no limit on its total time; a call that makes no progress for 30 s is given up. The `_within`
// form takes that time.
CommandResult login_student(const CommandEnv& env, const std::string& login_name, const std::string& pin);
CommandResult login_student_within(const CommandEnv& env, const std::string& login_name, const std::string& pin,
                                   std::chrono::seconds stall_limit);
CommandResult logout_student(const CommandEnv& env);

// ---- commands/courses.cpp: today's lessons and the record history (network) ------------------------
// Given up, like sign-in, after 30 s without progress; the `_within` forms take that time.
CommandResult today_courses(const CommandEnv& env);
CommandResult today_courses_within(const CommandEnv& env, std::chrono::seconds stall_limit);
CommandResult course_records(const CommandEnv& env);
CommandResult course_records_within(const CommandEnv& env, std::chrono::seconds stall_limit);

// ---- commands/settings.cpp: config.json (local) ----------------------------------------------------
CommandResult load_settings(const CommandEnv& env);
CommandResult save_settings(const CommandEnv& env, const Settings& settings);
CommandResult clear_saved_session(const CommandEnv& env);

// ---- commands/course_files.cpp: the data folder and the course folders (local) --------------------
CommandResult app_data_dir(const CommandEnv& env);
CommandResult ensure_course_dir(const CommandEnv& env, const std::string& course_id);
CommandResult save_course_json(const CommandEnv& env, const std::string& course_id, const std::string& filename,
                               const std::string& content);
CommandResult read_course_json(const CommandEnv& env, const std::string& course_id, const std::string& filename);
CommandResult append_course_file_b64(const CommandEnv& env, const std::string& course_id, const std::string& filename,
                                     const std::string& b64, bool truncate);
CommandResult course_video_path(const CommandEnv& env, const std::string& course_id, const std::string& filename);
CommandResult list_local_courses(const CommandEnv& env);

// ---- commands/course_videos.cpp: a lesson's recorded runs joined into one video (local, long: a task) and
// removed when the pupil chose not to be recorded (local)
CommandResult join_course_videos(const CommandEnv& env, const std::string& course_id, const std::string& filename,
                                 std::uint64_t runs);
CommandResult remove_course_videos(const CommandEnv& env, const std::string& course_id, const std::string& filename);

// ---- commands/drafts.cpp: the lesson's cloud draft (network) --------------------------------------
CommandResult sync_classroom_draft(const CommandEnv& env, const std::string& course_id,
                                   const std::string& idempotency_key, const std::string& started_at,
                                   const std::string& update_payload, const std::optional<std::string>& record_id,
                                   const std::optional<std::int64_t>& revision);
// The same with the time a draft call may make no progress before it is given up (the command uses 30 s).
CommandResult sync_classroom_draft_within(const CommandEnv& env, const std::string& course_id,
                                          const std::string& idempotency_key, const std::string& started_at,
                                          const std::string& update_payload,
                                          const std::optional<std::string>& record_id,
                                          const std::optional<std::int64_t>& revision,
                                          std::chrono::seconds stall_limit);

// ---- commands/records.cpp: the course record, its video upload and the upload's confirmation (network)
// The record and the video go without a limit on their total time; a call that makes no progress for 30 s
// is given up. The `_within` forms take that time.
CommandResult submit_course_record(const CommandEnv& env, const std::string& payload);
CommandResult submit_course_record_within(const CommandEnv& env, const std::string& payload,
                                          std::chrono::seconds stall_limit);
CommandResult upload_video_file(const CommandEnv& env, const std::string& upload_url, const std::string& file_path,
                                const std::string& content_type);
CommandResult upload_video_file_within(const CommandEnv& env, const std::string& upload_url,
                                       const std::string& file_path, const std::string& content_type,
                                       std::chrono::seconds stall_limit);
CommandResult complete_upload(const CommandEnv& env, const std::string& record_id, const std::string& key,
                              std::uint64_t size);

// ---- commands/tutor.cpp: the AI tutor's plain and streamed chat and the translation (network) ------
CommandResult ai_chat(const CommandEnv& env, const AiChatRequest& req);
CommandResult ai_chat_stream(const CommandEnv& env, const AiChatRequest& req, const std::string& client_request_id);
CommandResult translate_student(const CommandEnv& env, const std::string& course_id, const std::string& text);

// ---- commands/speech.cpp: speech synthesis and recognition (network) -------------------------------
CommandResult speak_tts(const CommandEnv& env, const std::string& text, const std::string& voice,
                        const std::string& instruction, const std::string& persona, const std::string& course_id);
CommandResult transcribe_audio(const CommandEnv& env, const std::string& b64, const std::string& mime,
                               const std::string& course_id);

// ---- commands/whiteboard.cpp: the board analysis (network) ----------------------------------------
CommandResult analyze_whiteboard(const CommandEnv& env, const WhiteboardAnalysisRequest& req);

// ---- commands/documents.cpp: Office documents converted to PDF by the cloud (network) ---------------
CommandResult convert_office_document(const CommandEnv& env, const std::string& file_name, const std::string& mime,
                                      const std::string& bytes_b64);

}  // namespace cmd

}  // namespace qz
