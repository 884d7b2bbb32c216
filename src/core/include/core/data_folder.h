#pragma once
// The application data folder (config.json and "courses") and the course folders inside it.
// Nothing is cached: every command resolves the folders afresh and creates what is missing.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/command_env.h"
#include "core/result.h"

namespace qz {

inline constexpr char kNoDataFolderText[] = "无法确定应用数据目录";

// Each lookup gives the folder, or the one failure text that explains why there is none.
// "data" beside the executable when it exists or can be created, else the per-user fallback
// <roaming>/澄穗/澄穗学员端/data (created with its parents).
Result<std::filesystem::path> resolve_app_data_dir(const CommandEnv& env);
// "courses" in the application data folder, created when missing.
Result<std::filesystem::path> courses_dir(const CommandEnv& env);
// The course folder named by the sanitised id, created when missing; the empty id is "courses" itself.
Result<std::filesystem::path> course_dir(const CommandEnv& env, std::string_view course_id);

// Letters and digits in the Unicode sense and "-" are kept; every other character becomes "_".
std::string sanitize_course_id(std::string_view course_id);

// A name directly inside a course folder: not empty, not "." or "..", without "/", "\", ":" and
// without control characters (a NUL would cut the name short at the system call and could turn
// "..\0x" into "..").
bool is_plain_file_name(std::string_view name);

// The path as UTF-8 text, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Start-up: create the data folder and "courses" and remove the temporaries of settings saves that a
// kill cut short; a failure is ignored (the commands report it later).
void prepare_data_folders(const CommandEnv& env);

}  // namespace qz
