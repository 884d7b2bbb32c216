// config.json: reading, migration, normalisation, exact writing and the sealed token.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <system_error>

#include "commands/commands.h"
#include "commands/dispatcher.h"
#include "core/data_folder.h"
#include "core/settings.h"
#include "platform/token_sealer.h"
#include "platform/user_folders.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using qz::test::slurp;
using qz::test::spit;

// Every environment here carries this address. A stored session survives normalisation only if its
// own address equals this text once trailing slashes are dropped, so a test that expects its token
// back has to store exactly this.
constexpr char kCloud[] = "https://cloud.example.cn";

// Gives each test its own temporary tree with an empty data folder, so config.json does not exist
// until a test or a save writes it. `env_` acts as the user of home-a.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qz-settings-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "app" / "data");
    spit(root_ / "machine-id", "0123456789abcdef0123456789abcdef\n");
    env_ = make_env("home-a");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Another user: same machine and data folder, another home holding another key.
  qz::CommandEnv make_env(const std::string& home) const {
    qz::CommandEnv env;
    env.cloud_base_url = kCloud;
    env.folders = std::make_shared<qz::FixedFolderSource>(root_ / "app", root_ / "roaming", root_ / "local");
    // SetUp creates neither this .keys folder nor the key. The sealer has to make both when a save
    // first needs them, and since the path depends on `home`, two environments share config.json
    // but not the key.
    env.sealer = std::make_shared<qz::SodiumTokenSealer>(root_ / home / ".keys" / "seal.key", root_ / "machine-id");
    return env;
  }
  fs::path config() const { return root_ / "app" / "data" / "config.json"; }
  // Goes through the load_settings command and compares as dumped text with defaults(), so one
  // differing field anywhere is enough to fail a test.
  std::string loaded() const { return qz::cmd::load_settings(env_).value().dump(); }
  std::string defaults() const { return qz::settings_to_json(qz::default_settings(env_)).dump(); }

  fs::path root_;
  qz::CommandEnv env_;
};

// Defaults plus a pupil and a session. The two belong together: normalisation that rejects the
// session drops the pupil too, so tests watch both.
qz::Settings signed_in(const std::string& base_url, const std::string& token) {
  // The pointers are null, so default_settings has to manage without folders or a sealer here.
  qz::Settings s = qz::default_settings(qz::CommandEnv{kCloud, nullptr, nullptr, nullptr, nullptr});
  s.student = qz::StudentInfo{"s-1", "xiaoming", "小明", "三年级"};
  s.backend = qz::BackendSettings{base_url, token};
  return s;
}

TEST_F(SettingsFile, WritesTheExactFileText) {
  qz::Settings s = signed_in(kCloud, "");
  s.student.reset();
  // A float widened to double would print as 0.699999988079071; the file must show the short form,
  // 0.7.
  s.ai.temperature = 0.7f;
  s.ai.timeout_secs.reset();
  ASSERT_TRUE(qz::cmd::save_settings(env_, s).ok());
  // Compared byte for byte: key order, two-space indent and no newline at the end. Optional values
  // that are unset appear as null instead of being left out, and an empty token stays an empty
  // string, without the sealed marker.
  const std::string expected = R"({
  "ai": {
    "provider": "openai",
    "api_key": "",
    "base_url": "https://api.stepfun.com/step_plan/v1",
    "model": "stepaudio-2.5-realtime",
    "temperature": 0.7,
    "max_tokens": 800,
    "timeout_secs": null
  },
  "speech": {
    "api_key": "",
    "base_url": "https://api.stepfun.com/step_plan/v1",
    "asr_model": "stepaudio-2.5-asr",
    "tts_model": "stepaudio-2.5-tts",
    "voice": "wenrounvsheng"
  },
  "stt": null,
  "student": null,
  "backend": {
    "base_url": "https://cloud.example.cn",
    "token": ""
  }
})";
  EXPECT_EQ(slurp(config()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  // API keys go into the file as plain text, as the 密钥 check below shows, so only the owner may
  // read or write it. The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but config.json is left beside it (the temporary file was renamed).
  EXPECT_EQ(std::distance(fs::directory_iterator(config().parent_path()), fs::directory_iterator()), 1);

  // Non-ASCII text stays raw; a non-finite temperature is written as null.
  s.ai.api_key = "密钥";
  s.ai.temperature = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(qz::cmd::save_settings(env_, s).ok());
  EXPECT_NE(slurp(config()).find(R"("api_key": "密钥")"), std::string::npos);
  EXPECT_NE(slurp(config()).find(R"("temperature": null)"), std::string::npos);
}

TEST_F(SettingsFile, MissingOrDamagedFileReadsAsDefaultsAndIsLeftAlone) {
  EXPECT_EQ(loaded(), defaults());
  EXPECT_FALSE(fs::exists(config()));  // reading never writes

  // One fault each: `ai` without its model, a null token, a negative max_tokens, the key
  // `provider` given twice, a byte that is not UTF-8, and text that is no JSON. A single bad field
  // discards the whole file, so even the valid fields beside it read as defaults.
  const std::string damaged[] = {
      R"({"ai":{"provider":"openai","api_key":"","base_url":"u"},"backend":{"base_url":"https://cloud.example.cn","token":"t"}})",
      R"({"ai":{"provider":"o","api_key":"","base_url":"u","model":"m"},"backend":{"base_url":"https://cloud.example.cn","token":null}})",
      R"({"ai":{"provider":"o","api_key":"","base_url":"u","model":"m","max_tokens":-1}})",
      R"({"ai":{"provider":"o","api_key":"","base_url":"u","model":"m","provider":"p"}})",
      "{\"ai\":{\"provider\":\"o\",\"api_key\":\"\xff\",\"base_url\":\"u\",\"model\":\"m\"}}",
      "not json",
  };
  for (const auto& text : damaged) {
    spit(config(), text);
    EXPECT_EQ(loaded(), defaults()) << text;
    EXPECT_EQ(slurp(config()), text);
  }
}

TEST_F(SettingsFile, AbsentTemperatureStaysNone) {
  spit(config(), R"({"ai":{"provider":"o","api_key":"k","base_url":"u","model":"m"}})");
  qz::Settings s = qz::effective_settings(env_);
  // Unlike a missing model, a missing temperature is no damage. It must stay unset instead of
  // gaining a number on the way, so that the next save writes null.
  EXPECT_FALSE(s.ai.temperature.has_value());
  ASSERT_TRUE(qz::store_settings(env_, s).ok());
  EXPECT_NE(slurp(config()).find(R"("temperature": null)"), std::string::npos);
}

TEST_F(SettingsFile, NormalisesTheCloudAddress) {
  struct Case {
    const char* stored;  // nullptr: no backend at all
    const char* token;
    bool keeps_session;
  } cases[] = {
      {"https://cloud.example.cn", "tok", true},
      {"https://cloud.example.cn///", "tok", true},
      {"https://Cloud.example.cn", "tok", false},
      {"https://cloud.example.cn/api", "tok", false},
      {" https://cloud.example.cn", "tok", false},
      {"https://cloud.example.cn", "", false},
      {nullptr, "tok", false},
  };
  for (const auto& c : cases) {
    qz::Settings s = signed_in(c.stored ? c.stored : "", c.token);
    if (!c.stored) s.backend.reset();
    qz::Settings n = qz::normalize_backend(env_, s);
    // A backend exists after normalisation even when none was stored, so the tests here read
    // `backend->token` without checking first.
    ASSERT_TRUE(n.backend.has_value());
    EXPECT_EQ(n.backend->base_url, kCloud);
    EXPECT_EQ(n.backend->token, c.keeps_session ? c.token : "") << (c.stored ? c.stored : "(none)");
    EXPECT_EQ(n.student.has_value(), c.keeps_session) << (c.stored ? c.stored : "(none)");
  }
}

TEST_F(SettingsFile, MigratesLegacyValues) {
  // A key of one space counts as no key, so the old default address and model give way to the
  // current ones. With a real key, as in `ai_keyed`, both stay exactly as stored, down to the
  // trailing slash.
  const std::string ai_legacy =
      R"("ai":{"provider":"openai","api_key":" ","base_url":"https://api.openai.com/v1//","model":"gpt-4o-mini"})";
  const std::string ai_keyed =
      R"("ai":{"provider":"openai","api_key":"sk","base_url":"https://api.openai.com/v1/","model":"gpt-4o-mini"})";
  const std::string speech = R"("speech":{"api_key":"a","base_url":"b","asr_model":"c","tts_model":"d","voice":"e"})";
  struct Case {
    std::string file;
    std::string ai_base, ai_model;
    std::string speech_key, speech_base, speech_asr;
    // Whether the old `stt` section survives. Without a `speech` section it is folded into a new
    // one and cleared: its key and address carry over when not empty, and "my-asr" becomes the
    // recognition model while "x-tts" gives way to the default. An existing `speech` section wins
    // untouched, and `stt` then stays where it was.
    bool stt_left;
  } cases[] = {
      {"{" + ai_legacy + "}", "https://api.stepfun.com/step_plan/v1", "stepaudio-2.5-realtime", "",
       "https://api.stepfun.com/step_plan/v1", "stepaudio-2.5-asr", false},
      {"{" + ai_keyed + "}", "https://api.openai.com/v1/", "gpt-4o-mini", "", "https://api.stepfun.com/step_plan/v1",
       "stepaudio-2.5-asr", false},
      {"{" + ai_keyed + R"(,"stt":{"api_key":"stt-key","base_url":"","model":"x-tts"}})", "https://api.openai.com/v1/",
       "gpt-4o-mini", "stt-key", "https://api.stepfun.com/step_plan/v1", "stepaudio-2.5-asr", false},
      {"{" + ai_keyed + R"(,"stt":{"api_key":"","base_url":"https://asr.example","model":"my-asr"}})",
       "https://api.openai.com/v1/", "gpt-4o-mini", "", "https://asr.example", "my-asr", false},
      {"{" + ai_keyed + "," + speech + R"(,"stt":{"api_key":"k","base_url":"x","model":"y"}})",
       "https://api.openai.com/v1/", "gpt-4o-mini", "a", "b", "c", true},
  };
  for (const auto& c : cases) {
    spit(config(), c.file);
    qz::Settings s = qz::read_settings(env_);
    EXPECT_EQ(s.ai.base_url, c.ai_base) << c.file;
    EXPECT_EQ(s.ai.model, c.ai_model) << c.file;
    ASSERT_TRUE(s.speech.has_value()) << c.file;
    EXPECT_EQ(s.speech->api_key, c.speech_key) << c.file;
    EXPECT_EQ(s.speech->base_url, c.speech_base) << c.file;
    EXPECT_EQ(s.speech->asr_model, c.speech_asr) << c.file;
    EXPECT_EQ(s.stt.has_value(), c.stt_left) << c.file;
    EXPECT_EQ(slurp(config()), c.file);  // migration happens in memory only
  }
}

TEST_F(SettingsFile, TokenIsSealedAtRestAndOnlyThisUserCanReadIt) {
  const std::string token = "bearer-7f3a9c-secret";
  ASSERT_TRUE(qz::cmd::save_settings(env_, signed_in(kCloud, token)).ok());
  const std::string text = slurp(config());
  EXPECT_EQ(text.find(token), std::string::npos);
  // The marker has to open the value, since reading tells a sealed token by it from a clear one
  // left by an old file.
  EXPECT_NE(text.find(std::string("\"token\": \"") + std::string(qz::kSodiumSealedMarker)), std::string::npos);

  qz::Settings mine = qz::effective_settings(env_);
  EXPECT_EQ(mine.backend->token, token);
  ASSERT_TRUE(mine.student.has_value());

  // Another user (another key) and another machine read it as signed out.
  EXPECT_EQ(qz::effective_settings(make_env("home-b")).backend->token, "");
  // The key file is unchanged here, so this shows that the seal depends on the machine id as well
  // as on the key.
  spit(root_ / "machine-id", "ffffffffffffffffffffffffffffffff\n");
  EXPECT_EQ(qz::effective_settings(env_).backend->token, "");
  // Put back so that the cases below fail through their own damage and not because the machine
  // looks foreign.
  spit(root_ / "machine-id", "0123456789abcdef0123456789abcdef\n");

  // Tampering anywhere, or another platform's marker, reads as signed out.
  nlohmann::json doc = nlohmann::json::parse(text);
  const std::string sealed = doc["backend"]["token"];
  std::string flipped = sealed;
  // Picking B when the character is already A guarantees a real change, while the value still
  // looks like ordinary sealed text.
  flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';
  // In turn: an altered body, an intact body under another marker, a marker followed by text that
  // cannot be decoded, and a marker with nothing behind it. Each must end as an empty token, which
  // then costs the pupil record too.
  for (const std::string& stored :
       {flipped, std::string("qz-sealed:dpapi:") + sealed.substr(qz::kSodiumSealedMarker.size()),
        std::string(qz::kSodiumSealedMarker) + "!!!!", std::string("qz-sealed:sodium:")}) {
    doc["backend"]["token"] = stored;
    spit(config(), doc.dump());
    qz::Settings s = qz::effective_settings(env_);
    EXPECT_EQ(s.backend->token, "") << stored;
    EXPECT_FALSE(s.student.has_value()) << stored;
  }
}

TEST_F(SettingsFile, ClearTokenFromAnOldFileIsSealedAtTheNextSave) {
  // settings_to_json writes the token as it stands; sealing belongs to the save. Dumping this
  // straight to disk therefore produces a file with a clear token.
  nlohmann::ordered_json doc = qz::settings_to_json(signed_in(kCloud, "old-clear-token"));
  spit(config(), doc.dump());
  qz::Settings s = qz::effective_settings(env_);
  EXPECT_EQ(s.backend->token, "old-clear-token");
  ASSERT_TRUE(qz::store_settings(env_, s).ok());
  EXPECT_EQ(slurp(config()).find("old-clear-token"), std::string::npos);
  EXPECT_EQ(qz::effective_settings(env_).backend->token, "old-clear-token");

  ASSERT_TRUE(qz::cmd::clear_saved_session(env_).ok());
  qz::Settings cleared = qz::effective_settings(env_);
  EXPECT_EQ(cleared.backend->token, "");
  EXPECT_FALSE(cleared.student.has_value());
}

// Refuses every seal, so a save has to give up before it replaces the file.
struct FailingSealer : qz::TokenSealer {
  qz::Result<std::string> seal(std::string_view) const override { return qz::fail("无法加密登录令牌: 测试"); }
  std::string unseal(std::string_view) const override { return {}; }
};

TEST_F(SettingsFile, SaveFailsWithoutWritingWhenSealingOrTheFolderFails) {
  spit(config(), "previous");
  qz::CommandEnv env = env_;
  env.sealer = std::make_shared<FailingSealer>();
  // The token must not be empty: an empty one is written as it is and would give the sealer
  // nothing to refuse.
  qz::CommandResult out = qz::cmd::save_settings(env, signed_in(kCloud, "secret-token"));
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "无法加密登录令牌: 测试");
  EXPECT_EQ(slurp(config()), "previous");

  env = env_;
  env.folders = std::make_shared<qz::FixedFolderSource>(std::nullopt, std::nullopt, std::nullopt);
  out = qz::cmd::clear_saved_session(env);
  EXPECT_EQ(out.error(), "无法确定应用数据目录");
}

TEST_F(SettingsFile, KeyFileIsPrivate) {
  ASSERT_TRUE(qz::cmd::save_settings(env_, signed_in(kCloud, "t")).ok());
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "home-a" / ".keys" / "seal.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((root_ / "home-a" / ".keys").c_str(), &st), 0);
  // A folder needs the execute bit before its owner can reach anything inside, hence 0700 here
  // against 0600 for the key.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Through the dispatcher, as the page calls it: an unreadable record writes nothing.
TEST_F(SettingsFile, SaveSettingsThroughTheDispatcher) {
  qz::Dispatcher dispatcher(env_, 1);
  // Returns the answer as soon as dispatch does, so it relies on the callback having run by then;
  // the callback writes to a local variable of this call.
  auto call = [&](const char* name, const nlohmann::json& args) {
    qz::CommandResult answer;
    EXPECT_TRUE(dispatcher.dispatch(name, args, [&](qz::CommandResult o) { answer = std::move(o); }));
    return answer;
  };
  // Parsing the dump yields plain json, whose keys are sorted. The comparison at the end thus also
  // shows that the order in which the page sends fields does not matter.
  nlohmann::json record = nlohmann::json::parse(qz::settings_to_json(signed_in(kCloud, "tok-1")).dump());
  nlohmann::json bad = record;
  // A fraction where a whole number belongs is refused, not rounded.
  bad["ai"]["max_tokens"] = 800.5;
  qz::CommandResult refused = call("save_settings", {{"settings", bad}});
  EXPECT_FALSE(refused.ok());
  // rfind from position 0 tests for a prefix; the detail after the colon is left open.
  EXPECT_EQ(refused.error().rfind("invalid args `settings` for command `save_settings`: ", 0), 0u) << refused.error();
  EXPECT_FALSE(fs::exists(config()));

  ASSERT_TRUE(call("save_settings", {{"settings", record}}).ok());
  qz::CommandResult loaded = call("load_settings", {{"unrelated", 1}});
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().dump(), qz::settings_to_json(signed_in(kCloud, "tok-1")).dump());
}

// The save paths, each as its own command: every one writes config.json whole.
struct SavePath {
  const char* what;
  std::function<qz::CommandResult(const qz::CommandEnv&)> call;
  // The token that effective_settings must give once the call has succeeded.
  const char* token_after;
};
const SavePath kSavePaths[] = {
    {"save_settings", [](const qz::CommandEnv& env) { return qz::cmd::save_settings(env, signed_in(kCloud, "t")); },
     "t"},
    {"clear_saved_session", [](const qz::CommandEnv& env) { return qz::cmd::clear_saved_session(env); }, ""},
};

// A FIFO standing as config.json would hold the window until something opened its other end: it reads
// as an absent file, and a save renames its new file over it.
TEST_F(SettingsFile, AFifoAsTheSettingsFileReadsAsAbsentAndIsReplacedBySaves) {
  for (const auto& save : kSavePaths) {
    // The previous round's save left a regular file here, and mkfifo fails on a name that exists.
    fs::remove(config());
    ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
    qz::CommandResult read;
    EXPECT_TRUE(qz::test::ends_without_waiting_on(config(), [&] { read = qz::cmd::load_settings(env_); }));
    EXPECT_EQ(read.value().dump(), defaults());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(config())));  // reading never writes

    qz::CommandResult saved;
    EXPECT_TRUE(qz::test::ends_without_waiting_on(config(), [&] { saved = save.call(env_); })) << save.what;
    ASSERT_TRUE(saved.ok()) << save.what << ": " << saved.error();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config()))) << save.what;
    EXPECT_EQ(qz::effective_settings(env_).backend->token, save.token_after) << save.what;
  }
}

// Anything else standing as config.json (here a folder) reads as absent as well; a save that cannot
// replace it fails with the system's text and leaves no temporary behind.
TEST_F(SettingsFile, AFolderAsTheSettingsFileFailsSavesWithoutLeavingTemporaries) {
  fs::create_directories(config() / "inside");
  EXPECT_EQ(loaded(), defaults());
  for (const auto& save : kSavePaths) {
    // Renaming a file over a folder fails with EISDIR, and that text must reach the caller
    // unchanged.
    EXPECT_EQ(save.call(env_).error(), std::generic_category().message(EISDIR)) << save.what;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(config().parent_path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"config.json"}) << save.what;
  }
}

// A save cut short by a kill leaves its temporary beside config.json, perhaps holding the sealed token
// of a pupil who has signed out since. Start-up removes exactly those: regular files named as the
// writer names them that no save (of another running instance) holds locked.
TEST_F(SettingsFile, StartUpRemovesTheTemporariesOfInterruptedSaves) {
  const fs::path data = config().parent_path();
  ASSERT_TRUE(qz::cmd::save_settings(env_, signed_in(kCloud, "tok-1")).ok());
  ASSERT_TRUE(qz::cmd::clear_saved_session(env_).ok());
  const std::string signed_out = slurp(config());
  spit(root_ / "outside", "outside");

  for (const char* name : {".config.json.AbC123", ".config.json.zz0099"}) spit(data / name, "qz-sealed:stale");
  std::set<std::string> kept = {"config.json", "courses"};
  // Near misses that must stay: five characters after the last dot, seven, six with a hyphen among
  // them, and a name without the leading dot. Only six letters or digits match.
  for (const char* name : {".config.json.abc12", ".config.json.abc1234", ".config.json.ab-c12", "config.json.AbC123"}) {
    spit(data / name, "x");
    kept.insert(name);
  }
  // This name and the Lnk123, Fif123 and Lck123 ones below all fit the pattern, so only their
  // type, or the lock, can spare them.
  fs::create_directories(data / ".config.json.Dir123");
  fs::create_symlink(root_ / "outside", data / ".config.json.Lnk123");
  ASSERT_EQ(::mkfifo((data / ".config.json.Fif123").c_str(), 0600), 0);
  spit(data / "courses" / ".config.json.AbC123", "x");  // only the data folder itself is cleaned
  spit(data / ".config.json.Lck123", "being written");
  const int held = ::open((data / ".config.json.Lck123").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file, not to the process, so a second open of the same file
  // meets it even here. That lets one process play both running instances.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  kept.insert({".config.json.Dir123", ".config.json.Lnk123", ".config.json.Fif123", ".config.json.Lck123"});

  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(data)) out.insert(e.path().filename().string());
    return out;
  };
  EXPECT_TRUE(qz::test::ends_without_waiting_on(data / ".config.json.Fif123", [&] { qz::prepare_data_folders(env_); }));
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(slurp(config()), signed_out);
  // The link's target must survive along with the link itself.
  EXPECT_EQ(slurp(root_ / "outside"), "outside");
  EXPECT_TRUE(fs::exists(data / "courses" / ".config.json.AbC123"));

  // Once the other save has let go, the next start removes its temporary as well.
  ::close(held);
  qz::prepare_data_folders(env_);
  kept.erase(".config.json.Lck123");
  EXPECT_EQ(names(), kept);
}

}  // namespace
