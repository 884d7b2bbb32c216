// The settings record: strict reading from JSON and writing in the file's key order.
#include "core/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/data_folder.h"
#include "core/fd_io.h"
#include "core/sealer.h"
#include "core/text_util.h"

namespace qz {

namespace {

using nlohmann::json;

std::string where(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

const json& require_object(const json& v, const std::string& path) {
  if (!v.is_object()) throw std::invalid_argument("invalid type: `" + path + "` must be an object");
  return v;
}

// The value under `key`, or nullptr when the key is absent.
const json* find_key(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string read_text(const json& obj, const std::string& path, const char* key) {
  const json* v = find_key(obj, key);
  if (!v) throw std::invalid_argument("missing field `" + where(path, key) + "`");
  if (!v->is_string()) throw std::invalid_argument("invalid type: `" + where(path, key) + "` must be a string");
  return v->get<std::string>();
}

// nlohmann silently converts between number kinds (1.5 -> 1, -1 -> 2^64-1); accept only an integer
// written without fraction or exponent, not negative, within `max`.
template <typename T>
std::optional<T> read_unsigned(const json& obj, const std::string& path, const char* key) {
  const json* v = find_key(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  const std::string name = where(path, key);
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) throw std::invalid_argument("invalid value: `" + name + "` is out of range");
    return static_cast<T>(n);
  }
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n < 0) throw std::invalid_argument("invalid value: `" + name + "` must not be negative");
    if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
      throw std::invalid_argument("invalid value: `" + name + "` is out of range");
    return static_cast<T>(n);
  }
  if (v->is_number_float()) throw std::invalid_argument("invalid value: `" + name + "` must be a whole number");
  throw std::invalid_argument("invalid type: `" + name + "` must be an unsigned integer");
}

std::optional<float> read_float(const json& obj, const std::string& path, const char* key) {
  const json* v = find_key(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) throw std::invalid_argument("invalid type: `" + where(path, key) + "` must be a number");
  return static_cast<float>(v->get<double>());
}

// Optional sub-record: absent or null is none.
const json* optional_object(const json& root, const char* key) {
  const json* v = find_key(root, key);
  if (!v || v->is_null()) return nullptr;
  return &require_object(*v, key);
}

AiSettings read_ai(const json& o) {
  AiSettings ai;
  ai.provider = read_text(o, "ai", "provider");
  ai.api_key = read_text(o, "ai", "api_key");
  ai.base_url = read_text(o, "ai", "base_url");
  ai.model = read_text(o, "ai", "model");
  ai.temperature = read_float(o, "ai", "temperature");
  ai.max_tokens = read_unsigned<std::uint32_t>(o, "ai", "max_tokens");
  ai.timeout_secs = read_unsigned<std::uint64_t>(o, "ai", "timeout_secs");
  return ai;
}

SpeechSettings read_speech(const json& o) {
  return SpeechSettings{read_text(o, "speech", "api_key"), read_text(o, "speech", "base_url"),
                        read_text(o, "speech", "asr_model"), read_text(o, "speech", "tts_model"),
                        read_text(o, "speech", "voice")};
}

SttSettings read_stt(const json& o) {
  return SttSettings{read_text(o, "stt", "api_key"), read_text(o, "stt", "base_url"), read_text(o, "stt", "model")};
}

StudentInfo read_student(const json& o) {
  return StudentInfo{read_text(o, "student", "student_id"), read_text(o, "student", "login_name"),
                     read_text(o, "student", "nickname"), read_text(o, "student", "grade")};
}

BackendSettings read_backend(const json& o) {
  BackendSettings b;
  b.base_url = read_text(o, "backend", "base_url");
  if (find_key(o, "token")) b.token = read_text(o, "backend", "token");  // absent: empty; null: wrong type
  return b;
}

// The float's shortest decimal, carried as the double of that decimal so that every JSON writer
// prints 0.7 and not 0.699999988079071.
nlohmann::ordered_json float_value(std::optional<float> f) {
  if (!f || !std::isfinite(*f)) return nullptr;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, *f);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

template <typename T>
nlohmann::ordered_json optional_number(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Settings settings_from_json(const nlohmann::json& value) {
  const json& root = require_object(value, "settings");
  Settings s;
  const json* ai = find_key(root, "ai");
  if (!ai) throw std::invalid_argument("missing field `ai`");
  s.ai = read_ai(require_object(*ai, "ai"));
  if (const json* o = optional_object(root, "speech")) s.speech = read_speech(*o);
  if (const json* o = optional_object(root, "stt")) s.stt = read_stt(*o);
  if (const json* o = optional_object(root, "student")) s.student = read_student(*o);
  if (const json* o = optional_object(root, "backend")) s.backend = read_backend(*o);
  return s;
}

Settings settings_from_text(std::string_view text) {
  // nlohmann keeps the last of two equal keys without a word; the callback sees every key as it is read.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    throw std::invalid_argument(std::string("invalid JSON: ") + e.what());
  }
  if (!duplicate.empty()) throw std::invalid_argument("duplicate field `" + duplicate + "`");
  return settings_from_json(value);
}

nlohmann::ordered_json settings_to_json(const Settings& s) {
  using oj = nlohmann::ordered_json;
  oj ai = oj::object();
  ai["provider"] = s.ai.provider;
  ai["api_key"] = s.ai.api_key;
  ai["base_url"] = s.ai.base_url;
  ai["model"] = s.ai.model;
  ai["temperature"] = float_value(s.ai.temperature);
  ai["max_tokens"] = optional_number(s.ai.max_tokens);
  ai["timeout_secs"] = optional_number(s.ai.timeout_secs);

  oj out = oj::object();
  out["ai"] = std::move(ai);
  if (s.speech) {
    oj sp = oj::object();
    sp["api_key"] = s.speech->api_key;
    sp["base_url"] = s.speech->base_url;
    sp["asr_model"] = s.speech->asr_model;
    sp["tts_model"] = s.speech->tts_model;
    sp["voice"] = s.speech->voice;
    out["speech"] = std::move(sp);
  } else {
    out["speech"] = nullptr;
  }
  if (s.stt) {
    oj st = oj::object();
    st["api_key"] = s.stt->api_key;
    st["base_url"] = s.stt->base_url;
    st["model"] = s.stt->model;
    out["stt"] = std::move(st);
  } else {
    out["stt"] = nullptr;
  }
  if (s.student) {
    oj st = oj::object();
    st["student_id"] = s.student->student_id;
    st["login_name"] = s.student->login_name;
    st["nickname"] = s.student->nickname;
    st["grade"] = s.student->grade;
    out["student"] = std::move(st);
  } else {
    out["student"] = nullptr;
  }
  if (s.backend) {
    oj b = oj::object();
    b["base_url"] = s.backend->base_url;
    b["token"] = s.backend->token;
    out["backend"] = std::move(b);
  } else {
    out["backend"] = nullptr;
  }
  return out;
}

namespace {

constexpr char kStepFunBaseUrl[] = "https://api.stepfun.com/step_plan/v1";
// The AI address that older versions wrote as their default; recognised by the migration only.
constexpr char kLegacyAiBaseUrl[] = "https://api.openai.com/v1";
constexpr char kLegacyAiModel[] = "gpt-4o-mini";
constexpr char kDefaultAiModel[] = "stepaudio-2.5-realtime";

// Whole-file writes of config.json from any thread never interleave.
std::mutex& settings_file_mutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path config_path(const std::filesystem::path& data_dir) { return data_dir / "config.json"; }

Settings migrate_settings(Settings s) {
  if (is_blank(s.ai.api_key) && without_trailing_slashes(s.ai.base_url) == kLegacyAiBaseUrl &&
      s.ai.model == kLegacyAiModel) {
    s.ai.base_url = kStepFunBaseUrl;
    s.ai.model = kDefaultAiModel;
  }
  if (!s.speech) {
    SpeechSettings speech = default_speech_settings();
    if (s.stt) {
      speech.api_key = s.stt->api_key;
      if (!is_blank(s.stt->base_url)) speech.base_url = s.stt->base_url;
      const std::string& model = s.stt->model;
      const bool tts_model = model.size() >= 4 && model.compare(model.size() - 4, 4, "-tts") == 0;
      if (!is_blank(model) && !tts_model) speech.asr_model = model;
      s.stt.reset();
    }
    s.speech = std::move(speech);
  }
  return s;
}

// The temporary a save writes before renaming it over config.json: this prefix and the six letters or
// digits mkstemp puts in place of "XXXXXX".
constexpr std::string_view kTemporaryPrefix = ".config.json.";
constexpr std::size_t kTemporarySuffixLength = 6;

bool is_settings_temporary_name(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporarySuffixLength || !name.starts_with(kTemporaryPrefix))
    return false;
  for (char c : name.substr(kTemporaryPrefix.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// A fresh temporary beside config.json (mode 0600: it may hold a sealed token and the pupil's name),
// locked for as long as it is open. Start-up removes only temporaries that nobody holds locked, so a
// second instance of the program starting meanwhile leaves this one alone; one it removed before the
// lock was taken shows as unlinked here and is replaced by another.
Result<int> new_locked_temporary(std::string& path, const std::filesystem::path& folder) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path = (folder / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    int fd = ::mkstemp(path.data());
    if (fd < 0) return fail(errno_text(errno));
    // A file system without locks still saves, only without this protection.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) return fd;
    struct stat st {};
    if (locked && (::fstat(fd, &st) != 0 || st.st_nlink > 0)) return fd;
    ::close(fd);  // being removed by a start-up clean-up: a fresh name is taken
  }
  return fail(errno_text(EBUSY));
}

// Writes the text to a temporary file beside config.json and renames it over the old file, so a
// failure half way leaves the previous settings whole. Whatever stands as config.json (a FIFO, a
// device) is replaced by the rename and never opened. The temporary is renamed before it is closed,
// while it is still locked.
Result<void> replace_file(const std::filesystem::path& target, const std::string& text) {
  std::string temporary;
  Result<int> fd = new_locked_temporary(temporary, target.parent_path());
  if (!fd) return fail(fd.error());
  Result<void> written = write_all(*fd, text.data(), text.size());
  if (written && ::fsync(*fd) != 0) written = fail(errno_text(errno));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = fail(errno_text(errno));
  if (!written) ::unlink(temporary.c_str());
  // The text reached the disk at fsync; a failing close after that loses nothing.
  ::close(*fd);
  return written;
}

Result<void> write_settings_file(const CommandEnv& env, Settings s) {
  Result<std::filesystem::path> data = resolve_app_data_dir(env);
  if (!data) return fail(data.error());
  if (s.backend && !s.backend->token.empty()) {
    if (!env.sealer) return fail("无法加密登录令牌");
    Result<std::string> sealed = env.sealer->seal(s.backend->token);
    if (!sealed) return fail(sealed.error());
    s.backend->token = std::move(*sealed);
  }
  const std::string text = settings_to_json(s).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::lock_guard<std::mutex> lock(settings_file_mutex());
  return replace_file(config_path(*data), text);
}

}  // namespace

SpeechSettings default_speech_settings() {
  return SpeechSettings{"", kStepFunBaseUrl, "stepaudio-2.5-asr", "stepaudio-2.5-tts", "wenrounvsheng"};
}

Settings default_settings(const CommandEnv& env) {
  Settings s;
  s.ai = AiSettings{"openai", "", kStepFunBaseUrl, kDefaultAiModel, 0.7f, 800u, 30u};
  s.speech = default_speech_settings();
  s.backend = BackendSettings{env.cloud_base_url, ""};
  return s;
}

Settings read_settings(const CommandEnv& env) {
  Result<std::filesystem::path> data = resolve_app_data_dir(env);
  if (!data) return default_settings(env);
  // Read without waiting: a FIFO or device standing as config.json reads as absent instead of
  // freezing the window until something opens its other end.
  std::string text;
  if (!read_regular_file(config_path(*data), text, /*follow_link=*/true)) return default_settings(env);
  Settings s;
  try {
    s = settings_from_text(text);  // the parser also refuses text that is not UTF-8
  } catch (const std::exception&) {
    return default_settings(env);
  }
  if (s.backend && is_sealed_token(s.backend->token))
    s.backend->token = env.sealer ? env.sealer->unseal(s.backend->token) : std::string();
  return migrate_settings(std::move(s));
}

void remove_stale_settings_temporaries(const CommandEnv& env) {
  Result<std::filesystem::path> data = resolve_app_data_dir(env);
  if (!data) return;
  std::lock_guard<std::mutex> lock(settings_file_mutex());  // no save of this process is under way
  std::error_code ec;
  std::filesystem::directory_iterator it(*data, ec);
  const std::filesystem::directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!is_settings_temporary_name(path.filename().native())) continue;
    // A link of that name is not opened; a FIFO is opened without waiting and, like a folder, kept.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // Locked: another instance of the program is saving through it right now.
    const bool in_use = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct stat held {};
    struct stat named {};
    const bool same_file = ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (!in_use && same_file && S_ISREG(held.st_mode)) (void)::unlink(path.c_str());
    ::close(fd);
  }
}

Settings normalize_backend(const CommandEnv& env, Settings s) {
  std::string token;
  if (s.backend && without_trailing_slashes(s.backend->base_url) == env.cloud_base_url) token = s.backend->token;
  if (token.empty()) s.student.reset();
  s.backend = BackendSettings{env.cloud_base_url, std::move(token)};
  return s;
}

Settings effective_settings(const CommandEnv& env) { return normalize_backend(env, read_settings(env)); }

Result<void> store_settings(const CommandEnv& env, const Settings& s) {
  return write_settings_file(env, normalize_backend(env, s));
}

Result<void> forget_session(const CommandEnv& env) {
  Settings settings = effective_settings(env);
  settings.student.reset();
  if (settings.backend) settings.backend->token.clear();
  return store_settings(env, settings);
}

}  // namespace qz
