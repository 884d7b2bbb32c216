#pragma once
// The settings record kept in config.json. There is no in-memory copy: every command that needs the
// settings reads the file afresh (read_settings + normalize_backend) at its start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_env.h"
#include "core/result.h"

namespace qz {

struct AiSettings {
  std::string provider;
  std::string api_key;
  std::string base_url;
  std::string model;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::uint64_t> timeout_secs;
};

struct SpeechSettings {
  std::string api_key;
  std::string base_url;
  std::string asr_model;
  std::string tts_model;
  std::string voice;
};

struct SttSettings {
  std::string api_key;
  std::string base_url;
  std::string model;
};

struct StudentInfo {
  std::string student_id;
  std::string login_name;
  std::string nickname;
  std::string grade;
};

struct BackendSettings {
  std::string base_url;
  std::string token;  // clear in memory; sealed only inside config.json
};

struct Settings {
  AiSettings ai;
  std::optional<SpeechSettings> speech;
  std::optional<SttSettings> stt;
  std::optional<StudentInfo> student;
  std::optional<BackendSettings> backend;
};

// Reads a Settings value with the same strictness as the file (no missing or duplicate keys, no wrong
// types, integers in range and without fraction). Throws std::invalid_argument with a description.
// The token is taken as it stands (no unsealing).
Settings settings_from_json(const nlohmann::json& value);
// The same from JSON text, where a key given twice in one object is refused as well.
Settings settings_from_text(std::string_view text);

// The record in file key order; the token as held in memory (clear).
nlohmann::ordered_json settings_to_json(const Settings& s);

Settings default_settings(const CommandEnv& env);
SpeechSettings default_speech_settings();
Settings read_settings(const CommandEnv& env);  // never fails
Settings normalize_backend(const CommandEnv& env, Settings s);
Settings effective_settings(const CommandEnv& env);  // read_settings + normalize_backend
// Normalises a copy and writes config.json whole.
Result<void> store_settings(const CommandEnv& env, const Settings& s);
// Start-up: removes the temporaries that saves cut short by a kill left beside config.json (they may
// hold a sealed token, also one the pupil has since signed out of). Only regular files named as the
// writer names them are removed; failures are ignored.
void remove_stale_settings_temporaries(const CommandEnv& env);
// Signs the pupil out on this machine only: drops the pupil and the token and writes config.json whole.
Result<void> forget_session(const CommandEnv& env);

}  // namespace qz
