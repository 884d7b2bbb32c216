// The dispatcher seen from the page: which names it handles, how it reads and refuses arguments, what
// reaches each entry function, where each command runs, and that every handled call is answered once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/ai_types.h"
#include "cloud/whiteboard_types.h"
#include "commands/dispatcher.h"
#include "core/args.h"
#include "core/settings.h"

namespace qz {
namespace {

using json = nlohmann::json;

// What one entry function received, as JSON (records summarised field by field; no value as null).
struct Call {
  // Name of the table entry that ran. Each entry made by Recorder::table() passes its own name, so
  // a call routed to the wrong entry shows up here.
  std::string command;
  // The parameters in the order the entry function received them, as one JSON array. Two swapped
  // strings would therefore differ from the expected text, and a command without parameters leaves
  // an empty array.
  json args;
  // Thread that ran the body of the entry. The thread that delivers the answer is observed
  // separately in the responder, so a test can check both.
  std::thread::id thread;
};

// An absent value becomes null while a present but empty text stays "", so the expected texts can
// tell the two apart: kBoardReq sends an empty image_data_url and must come back as "", the
// minimal board request must come back as null.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json opt(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }
json opt(const std::optional<std::uint32_t>& v) { return v ? json(*v) : json(nullptr); }

// Flattens the record into plain JSON so that one comparison covers every field read. A message
// becomes a pair of role and content, and the order of the messages is kept because it is part of
// what must arrive.
json summary(const AiChatRequest& r) {
  json messages = json::array();
  for (const auto& m : r.messages) messages.push_back(json::array({m.role, m.content}));
  return {{"messages", messages},
          {"persona", r.persona},
          {"difficulty", r.difficulty},
          {"subject", r.subject},
          {"knowledge_points", r.knowledge_points},
          {"course_goal", r.course_goal},
          {"course_id", r.course_id}};
}

// Same idea for the board record. A stroke digest becomes a six-element array in the order tool,
// point_count, min_x, min_y, max_x, max_y; kBoardSummary writes its row in that order, so change
// both together.
json summary(const WhiteboardAnalysisRequest& r) {
  json strokes = json::array();
  for (const auto& d : r.recent_strokes)
    strokes.push_back(json::array({d.tool, d.point_count, d.min_x, d.min_y, d.max_x, d.max_y}));
  // The counts and ids are required fields and go in directly; the five optional fields pass
  // through opt(), which keeps "not given" visible as null.
  return {{"course_id", r.course_id},     {"fingerprint", r.fingerprint}, {"stroke_count", r.stroke_count},
          {"asset_count", r.asset_count}, {"recent_strokes", strokes},    {"image_data_url", opt(r.image_data_url)},
          {"page_key", opt(r.page_key)},  {"page", opt(r.page)},          {"file_name", opt(r.file_name)},
          {"user_text", opt(r.user_text)}};
}

// A command table whose every entry only records what it was given and answers with its own name.
class Recorder {
 public:
  // The lambdas capture this, so the Recorder must outlive any Dispatcher that holds the table.
  // The tests get that by declaring the Recorder before the Dispatcher, since locals are destroyed
  // in reverse order.
  CommandTable table() {
    CommandTable t;
    // The record is wrapped in json::array so that even a single argument is logged as a
    // one-element list, the same shape that the expected texts use for every command.
    t.ai_chat = [this](const CommandEnv&, const AiChatRequest& r) { return log("ai_chat", json::array({summary(r)})); };
    t.ai_chat_stream = [this](const CommandEnv&, const AiChatRequest& r, const std::string& id) {
      return log("ai_chat_stream", json::array({summary(r), id}));
    };
    t.speak_tts = [this](const CommandEnv&, const std::string& a, const std::string& b, const std::string& c,
                         const std::string& d, const std::string& e) {
      return log("speak_tts", json::array({a, b, c, d, e}));
    };
    t.transcribe_audio = [this](const CommandEnv&, const std::string& a, const std::string& b, const std::string& c) {
      return log("transcribe_audio", json::array({a, b, c}));
    };
    t.translate_student = [this](const CommandEnv&, const std::string& a, const std::string& b) {
      return log("translate_student", json::array({a, b}));
    };
    t.analyze_whiteboard = [this](const CommandEnv&, const WhiteboardAnalysisRequest& r) {
      return log("analyze_whiteboard", json::array({summary(r)}));
    };
    t.convert_office_document = [this](const CommandEnv&, const std::string& a, const std::string& b,
                                       const std::string& c) {
      return log("convert_office_document", json::array({a, b, c}));
    };
    t.login_student = [this](const CommandEnv&, const std::string& a, const std::string& b) {
      return log("login_student", json::array({a, b}));
    };
    t.today_courses = [this](const CommandEnv&) { return log("today_courses", json::array()); };
    t.course_records = [this](const CommandEnv&) { return log("course_records", json::array()); };
    // The last two parameters are optional and go through opt(). Without recordId and revision the
    // logged list ends in null,null; with a revision of -4 alone it ends in null,-4.
    t.sync_classroom_draft = [this](const CommandEnv&, const std::string& a, const std::string& b, const std::string& c,
                                    const std::string& d, const std::optional<std::string>& e,
                                    const std::optional<std::int64_t>& f) {
      return log("sync_classroom_draft", json::array({a, b, c, d, opt(e), opt(f)}));
    };
    t.submit_course_record = [this](const CommandEnv&, const std::string& a) {
      return log("submit_course_record", json::array({a}));
    };
    t.upload_video_file = [this](const CommandEnv&, const std::string& a, const std::string& b, const std::string& c) {
      return log("upload_video_file", json::array({a, b, c}));
    };
    // The size stays an unsigned 64-bit number all the way into the log, so the row with
    // 18446744073709551615 would expose any narrowing or detour through a signed or floating type.
    t.complete_upload = [this](const CommandEnv&, const std::string& a, const std::string& b, std::uint64_t c) {
      return log("complete_upload", json::array({a, b, c}));
    };
    t.logout_student = [this](const CommandEnv&) { return log("logout_student", json::array()); };
    t.load_settings = [this](const CommandEnv&) { return log("load_settings", json::array()); };
    // Logs three picked fields instead of the whole record, enough to show that both the ai part
    // and the optional backend part were read. Without a backend the third element is null;
    // kSettings gives ["openai","m","t0k"].
    t.save_settings = [this](const CommandEnv&, const Settings& s) {
      return log("save_settings",
                 json::array({s.ai.provider, s.ai.model, s.backend ? json(s.backend->token) : json(nullptr)}));
    };
    t.clear_saved_session = [this](const CommandEnv&) { return log("clear_saved_session", json::array()); };
    t.app_data_dir = [this](const CommandEnv&) { return log("app_data_dir", json::array()); };
    t.ensure_course_dir = [this](const CommandEnv&, const std::string& a) {
      return log("ensure_course_dir", json::array({a}));
    };
    t.save_course_json = [this](const CommandEnv&, const std::string& a, const std::string& b, const std::string& c) {
      return log("save_course_json", json::array({a, b, c}));
    };
    t.read_course_json = [this](const CommandEnv&, const std::string& a, const std::string& b) {
      return log("read_course_json", json::array({a, b}));
    };
    // The flag is logged as a JSON boolean, so true and false must arrive as themselves and a 1 in
    // its place would not compare equal.
    t.append_course_file_b64 = [this](const CommandEnv&, const std::string& a, const std::string& b,
                                      const std::string& c, bool d) {
      return log("append_course_file_b64", json::array({a, b, c, d}));
    };
    t.course_video_path = [this](const CommandEnv&, const std::string& a, const std::string& b) {
      return log("course_video_path", json::array({a, b}));
    };
    t.list_local_courses = [this](const CommandEnv&) { return log("list_local_courses", json::array()); };
    t.join_course_videos = [this](const CommandEnv&, const std::string& a, const std::string& b, std::uint64_t c) {
      return log("join_course_videos", json::array({a, b, c}));
    };
    t.remove_course_videos = [this](const CommandEnv&, const std::string& a, const std::string& b) {
      return log("remove_course_videos", json::array({a, b}));
    };
    return t;
  }

  // Returns a copy taken under the lock, because pool threads may still be appending. A reference
  // would outlive the lock and could be invalidated when the vector grows.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  // Common end of every recording entry. It may run on several pool threads at once, hence the
  // lock. The answer carries the command's name, which lets a test match the answer to the entry
  // that produced it as well as to the logged call.
  CommandResult log(const std::string& command, json args) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread id is taken here, inside the entry's own call, so it names the thread on which
    // the dispatcher ran the body.
    calls_.push_back({command, std::move(args), std::this_thread::get_id()});
    return CommandResult("answer of " + command);
  }
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Every answer one call received, in order.
struct Answers {
  // Guards got while answers may still arrive from pool threads. Tests read got directly, without
  // the lock, once wait_idle() has returned or the command has answered inline.
  std::mutex mutex;
  std::vector<CommandResult> got;
  // The returned function captures this, so the Answers object must stay alive until the call is
  // answered. Where a pool command is given a responder from an Answers declared after the
  // Dispatcher, the test calls wait_idle() before that object goes out of scope.
  Responder responder() {
    // Appends instead of overwriting, so that a second answer to the same call is counted and
    // fails the test rather than hiding the first.
    return [this](CommandResult o) {
      std::lock_guard<std::mutex> lock(mutex);
      got.push_back(std::move(o));
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return got.size();
  }
};

// A complete chat request used as the base for the altered ones. The second message has an unusual
// role and empty content: both must pass through unchanged, since the reader checks types and
// presence here, not wording.
const char kChatReq[] =
    R"({"messages":[{"role":"user","content":"你好"},{"role":"narrator","content":""}],"persona":"小穗",)"
    R"("difficulty":"easy","subject":"math","knowledge_points":["加法","减法"],"course_goal":"g","course_id":"c1"})";
// A complete board request. The page is 4294967295, the largest unsigned 32-bit value, and one
// more is refused in the case table. The stroke's bounds mix whole and fractional numbers, so an
// integer in the JSON must also read as a coordinate.
const char kBoardReq[] =
    R"({"course_id":"c1","fingerprint":"f","stroke_count":3,"asset_count":1,)"
    R"("recent_strokes":[{"tool":"pen","point_count":2,"min_x":1.5,"min_y":0,"max_x":10,"max_y":-2.25}],)"
    R"("image_data_url":"","page_key":"p1","page":4294967295,"file_name":"a.pdf","user_text":"看看"})";
const char kSettings[] = R"({"ai":{"provider":"openai","api_key":"","base_url":"b","model":"m"},)"
                         R"("backend":{"base_url":"u","token":"t0k"}})";

// One row of the table: a call as the page would make it and the one outcome it must have, either
// the arguments that reach the entry or the text of the refusal.
struct Case {
  // Becomes part of the test's name. A row whose label equals its command is also the well-formed
  // example that valid_args() looks up, so each command needs one such row.
  const char* label;
  std::string command;
  std::string args;      // JSON text
  // The first character decides how the row is judged, so it must not be empty. Accepted rows hold
  // a JSON array and begin with '[', which cannot be confused with the '!' of a refusal.
  std::string expected;  // JSON text of what the entry received, or "!" followed by the refusal text
};

// Builds the full refusal text behind the '!' marker. For key runs of join_course_videos the text
// starts "invalid args `runs` for command `join_course_videos`: " and the cause follows.
std::string refusal(const std::string& key, const std::string& command, const std::string& cause) {
  return "!invalid args `" + key + "` for command `" + command + "`: " + cause;
}
// An absent key names the command and the key twice, once in the common frame and once in the
// cause: "invalid args `courseId` for command `ensure_course_dir`: command ensure_course_dir
// missing required key courseId".
std::string missing(const std::string& key, const std::string& command) {
  return refusal(key, command, "command " + command + " missing required key " + key);
}

// Copies the well-formed chat request and changes one field, so that a refusal can come from that
// field alone. The key is a field inside the record, not the name of the argument that carries it.
json chat_req_with(const char* key, json value) {
  json r = json::parse(kChatReq);
  // A discarded value stands for "remove the key". Null could not serve as that signal, because a
  // null field is itself one of the tested inputs and has a different refusal from a missing one.
  if (value.is_discarded())
    r.erase(key);
  else
    r[key] = value;
  return r;
}
// The same for the board request: a discarded value removes the field, anything else, null
// included, replaces it.
json board_req_with(const char* key, json value) {
  json r = json::parse(kBoardReq);
  if (value.is_discarded())
    r.erase(key);
  else
    r[key] = value;
  return r;
}
// The signal to remove a key. The discarded type has no JSON text form, so it cannot collide with
// a value that a row wants to send.
const json kDrop = json(json::value_t::discarded);

// The inner braces make one key and value pair, which the JSON library reads as an object, giving
// {"req": ...}. The result is text because the rows are parsed again when they run, just as
// arguments from the page would be.
std::string args_with(const char* key, const json& req) { return json{{key, req}}.dump(); }

// What summary() must yield for kChatReq. The explicit json::array calls matter: the library turns
// a braced list of pairs that start with a string into an object, so the two messages would
// otherwise become the keys "user" and "narrator".
const json kChatSummary = {{"messages", json::array({json::array({"user", "你好"}), json::array({"narrator", ""})})},
                           {"persona", "小穗"},
                           {"difficulty", "easy"},
                           {"subject", "math"},
                           {"knowledge_points", json::array({"加法", "减法"})},
                           {"course_goal", "g"},
                           {"course_id", "c1"}};
// What summary() must yield for kBoardReq. The coordinates are written as 0.0 and 10.0 although
// the request has 0 and 10; the JSON library compares numbers by value across integer and floating
// types.
const json kBoardSummary = {{"course_id", "c1"},
                            {"fingerprint", "f"},
                            {"stroke_count", 3},
                            {"asset_count", 1},
                            {"recent_strokes", json::array({json::array({"pen", 2, 1.5, 0.0, 10.0, -2.25})})},
                            {"image_data_url", ""},
                            {"page_key", "p1"},
                            {"page", 4294967295u},
                            {"file_name", "a.pdf"},
                            {"user_text", "看看"}};

// Builds the whole table anew on every call; the parameterised test, the completeness check and
// valid_args() all use it. Several rows carry more than one mistake on purpose to fix the order of
// reading: complete_upload with only size -1 must complain about the missing recordId, and a
// revision of 2.5 must not hide the missing courseId.
std::vector<Case> cases() {
  // Holds the four required keys without the enclosing braces, so that a row can append optional
  // keys before closing the object, as in "{" + sync_base + a revision + "}".
  const std::string sync_base =
      R"("courseId":"c1","idempotencyKey":"k","startedAt":"2024-05-01T08:00:00Z","updatePayload":"{}")";
  // The matching start of the expected list, left open after the fourth element. A row completes
  // it with the record id and the revision, for example null,-4] for a negative revision.
  const std::string sync_head = R"(["c1","k","2024-05-01T08:00:00Z","{}",)";
  // Three fields of the chat request may be left out. The copy drops all of them at once, and
  // chat_defaults below states what the reader must fill in.
  json chat_no_optionals = json::parse(kChatReq);
  chat_no_optionals.erase("knowledge_points");
  chat_no_optionals.erase("course_goal");
  chat_no_optionals.erase("course_id");
  // Absent chat fields read as an empty list and empty texts, unlike the optional board fields,
  // which stay null. Leaving course_goal out is accepted, but sending it as null is refused in a
  // row further down.
  json chat_defaults = kChatSummary;
  chat_defaults["knowledge_points"] = json::array();
  chat_defaults["course_goal"] = "";
  chat_defaults["course_id"] = "";
  // Just the four required board fields. recent_strokes may be absent and then reads as an empty
  // list, although an explicit null for it is refused.
  json board_min = json::parse(R"({"course_id":"c1","fingerprint":"f","stroke_count":0,"asset_count":0})");
  // Expected for two different inputs, the optional fields left out and the same fields sent as
  // null. Both must end up as "no value".
  json board_min_summary = {{"course_id", "c1"},
                            {"fingerprint", "f"},
                            {"stroke_count", 0},
                            {"asset_count", 0},
                            {"recent_strokes", json::array()},
                            {"image_data_url", nullptr},
                            {"page_key", nullptr},
                            {"page", nullptr},
                            {"file_name", nullptr},
                            {"user_text", nullptr}};
  // Adds a second digest without max_y behind a valid first one, so the refusal must point at
  // recent_strokes[1]. This checks that the position in the list is reported and that reading goes
  // past the first element.
  json board_bad_digest = json::parse(kBoardReq);
  board_bad_digest["recent_strokes"].push_back(
      {{"tool", "eraser"}, {"point_count", 0}, {"min_x", 0}, {"min_y", 0}, {"max_x", 0}});
  // Removes content from the second message only; the expected refusal therefore ends in
  // messages[1].
  json chat_bad_message = json::parse(kChatReq);
  chat_bad_message["messages"][1].erase("content");

  // The number rows depend on how the JSON parser stores a literal. -1 is a signed integer and
  // gives "invalid value" for an unsigned argument, while 1.5 is floating and gives "invalid
  // type". 18446744073709551616 is one above the unsigned 64-bit range, so the parser falls back
  // to floating point and the refusal shows `1.8446744073709552e+19`. 9223372036854775808 still
  // fits unsigned but not signed 64-bit, so as a revision it is an integer with an invalid value.
  return {
      // ---- every command, dispatched with well-formed arguments -------------------------------------
      {"ai_chat", "ai_chat", args_with("req", json::parse(kChatReq)), json::array({kChatSummary}).dump()},
      {"ai_chat_stream", "ai_chat_stream", json{{"req", json::parse(kChatReq)}, {"clientRequestId", "r-1"}}.dump(),
       json::array({kChatSummary, "r-1"}).dump()},
      {"speak_tts", "speak_tts", R"({"text":"t","voice":"v","instruction":"i","persona":"小澄","courseId":"c1"})",
       R"(["t","v","i","小澄","c1"])"},
      {"transcribe_audio", "transcribe_audio", R"({"b64":"AAEC","mime":"audio/wav","courseId":"c1"})",
       R"(["AAEC","audio/wav","c1"])"},
      {"translate_student", "translate_student", R"({"courseId":"c1","text":" hi "})", R"(["c1"," hi "])"},
      {"analyze_whiteboard", "analyze_whiteboard", args_with("req", json::parse(kBoardReq)),
       json::array({kBoardSummary}).dump()},
      {"convert_office_document", "convert_office_document",
       R"({"fileName":"a.docx","mime":"application/msword","bytesB64":"UEs="})",
       R"(["a.docx","application/msword","UEs="])"},
      {"login_student", "login_student", R"({"loginName":"xiaoming","pin":"0000"})", R"(["xiaoming","0000"])"},
      {"today_courses", "today_courses", "{}", "[]"},
      {"course_records", "course_records", "{}", "[]"},
      {"sync_classroom_draft", "sync_classroom_draft", "{" + sync_base + R"(,"recordId":"r9","revision":3})",
       sync_head + R"("r9",3])"},
      {"submit_course_record", "submit_course_record", R"({"payload":"{\"a\":1}"})", R"(["{\"a\":1}"])"},
      {"upload_video_file", "upload_video_file",
       R"({"uploadUrl":"https://u/x","filePath":"/d/v.webm","contentType":"video/webm"})",
       R"(["https://u/x","/d/v.webm","video/webm"])"},
      {"complete_upload", "complete_upload", R"({"recordId":"r","key":"k","size":42})", R"(["r","k",42])"},
      {"logout_student", "logout_student", "{}", "[]"},
      {"load_settings", "load_settings", "{}", "[]"},
      {"save_settings", "save_settings", std::string(R"({"settings":)") + kSettings + "}", R"(["openai","m","t0k"])"},
      {"clear_saved_session", "clear_saved_session", "{}", "[]"},
      {"app_data_dir", "app_data_dir", "{}", "[]"},
      {"ensure_course_dir", "ensure_course_dir", R"({"courseId":"c1"})", R"(["c1"])"},
      {"save_course_json", "save_course_json", R"({"courseId":"c1","filename":"a.json","content":"{}"})",
       R"(["c1","a.json","{}"])"},
      {"read_course_json", "read_course_json", R"({"courseId":"c1","filename":"a.json"})", R"(["c1","a.json"])"},
      {"append_course_file_b64", "append_course_file_b64",
       R"({"courseId":"c1","filename":"v.webm","b64":"AA==","truncate":true})", R"(["c1","v.webm","AA==",true])"},
      {"course_video_path", "course_video_path", R"({"courseId":"c1","filename":"v.webm"})", R"(["c1","v.webm"])"},
      {"list_local_courses", "list_local_courses", "{}", "[]"},
      {"join_course_videos", "join_course_videos", R"({"courseId":"c1","filename":"video-s.mp4","runs":3})",
       R"(["c1","video-s.mp4",3])"},
      {"remove_course_videos", "remove_course_videos", R"({"courseId":"c1","filename":"video-s.mp4"})",
       R"(["c1","video-s.mp4"])"},
      {"join of no whole number of runs", "join_course_videos",
       R"({"courseId":"c1","filename":"video-s.mp4","runs":1.5})",
       refusal("runs", "join_course_videos", "invalid type: floating point `1.5`, expected an unsigned integer")},

      // ---- missing keys, and the first failing argument in table order --------------------------------
      {"missing courseId", "ensure_course_dir", "{}", missing("courseId", "ensure_course_dir")},
      {"arguments not an object", "ensure_course_dir", "[\"c1\"]", missing("courseId", "ensure_course_dir")},
      {"first missing of several", "complete_upload", R"({"size":-1})", missing("recordId", "complete_upload")},
      {"earlier key wins over later bad value", "sync_classroom_draft", R"({"revision":2.5})",
       missing("courseId", "sync_classroom_draft")},
      {"voice absent", "speak_tts", R"({"text":"t","instruction":"i","persona":"p","courseId":"c"})",
       missing("voice", "speak_tts")},
      {"req absent", "ai_chat", "{}", missing("req", "ai_chat")},
      {"settings absent", "save_settings", "{}", missing("settings", "save_settings")},

      // ---- texts ------------------------------------------------------------------------------------
      {"empty voice is a text", "speak_tts",
       R"({"text":"t","voice":"","instruction":"i","persona":"p","courseId":"c"})", R"(["t","","i","p","c"])"},
      {"null text", "ensure_course_dir", R"({"courseId":null})",
       refusal("courseId", "ensure_course_dir", "invalid type: null, expected a string")},
      {"number for text", "login_student", R"({"loginName":7,"pin":"1"})",
       refusal("loginName", "login_student", "invalid type: integer `7`, expected a string")},

      // ---- bool -------------------------------------------------------------------------------------
      {"truncate false", "append_course_file_b64", R"({"courseId":"c","filename":"f","b64":"","truncate":false})",
       R"(["c","f","",false])"},
      {"truncate as text", "append_course_file_b64", R"({"courseId":"c","filename":"f","b64":"","truncate":"true"})",
       refusal("truncate", "append_course_file_b64", "invalid type: string \"true\", expected a boolean")},
      {"truncate as 1", "append_course_file_b64", R"({"courseId":"c","filename":"f","b64":"","truncate":1})",
       refusal("truncate", "append_course_file_b64", "invalid type: integer `1`, expected a boolean")},
      {"truncate null", "append_course_file_b64", R"({"courseId":"c","filename":"f","b64":"","truncate":null})",
       refusal("truncate", "append_course_file_b64", "invalid type: null, expected a boolean")},

      // ---- unsigned integer ---------------------------------------------------------------------------
      {"size 0", "complete_upload", R"({"recordId":"r","key":"k","size":0})", R"(["r","k",0])"},
      {"size 2^64-1", "complete_upload", R"({"recordId":"r","key":"k","size":18446744073709551615})",
       R"(["r","k",18446744073709551615])"},
      {"size -1", "complete_upload", R"({"recordId":"r","key":"k","size":-1})",
       refusal("size", "complete_upload", "invalid value: integer `-1`, expected an unsigned integer")},
      {"size 1.5", "complete_upload", R"({"recordId":"r","key":"k","size":1.5})",
       refusal("size", "complete_upload", "invalid type: floating point `1.5`, expected an unsigned integer")},
      {"size 2^64", "complete_upload", R"({"recordId":"r","key":"k","size":18446744073709551616})",
       refusal("size", "complete_upload",
               "invalid type: floating point `1.8446744073709552e+19`, expected an unsigned integer")},
      {"size as text", "complete_upload", R"({"recordId":"r","key":"k","size":"0"})",
       refusal("size", "complete_upload", "invalid type: string \"0\", expected an unsigned integer")},

      // ---- optional text and optional integer -----------------------------------------------------------
      {"no recordId, no revision", "sync_classroom_draft", "{" + sync_base + "}", sync_head + "null,null]"},
      {"recordId and revision null", "sync_classroom_draft", "{" + sync_base + R"(,"recordId":null,"revision":null})",
       sync_head + "null,null]"},
      {"negative revision", "sync_classroom_draft", "{" + sync_base + R"(,"revision":-4})", sync_head + "null,-4]"},
      {"revision 2^63-1", "sync_classroom_draft", "{" + sync_base + R"(,"revision":9223372036854775807})",
       sync_head + "null,9223372036854775807]"},
      {"revision 2.5", "sync_classroom_draft", "{" + sync_base + R"(,"revision":2.5})",
       refusal("revision", "sync_classroom_draft",
               "invalid type: floating point `2.5`, expected a signed 64-bit integer")},
      {"revision 2^63", "sync_classroom_draft", "{" + sync_base + R"(,"revision":9223372036854775808})",
       refusal("revision", "sync_classroom_draft",
               "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer")},
      {"revision as text", "sync_classroom_draft", "{" + sync_base + R"(,"revision":"3"})",
       refusal("revision", "sync_classroom_draft", "invalid type: string \"3\", expected a signed 64-bit integer")},
      {"recordId number", "sync_classroom_draft", "{" + sync_base + R"(,"recordId":5})",
       refusal("recordId", "sync_classroom_draft", "invalid type: integer `5`, expected a string")},

      // ---- the chat request record --------------------------------------------------------------------
      {"chat optionals absent", "ai_chat", args_with("req", chat_no_optionals), json::array({chat_defaults}).dump()},
      {"chat req null", "ai_chat", R"({"req":null})",
       refusal("req", "ai_chat", "invalid type: null, expected an object")},
      {"chat without difficulty", "ai_chat", args_with("req", chat_req_with("difficulty", kDrop)),
       refusal("req", "ai_chat", "missing field `difficulty`")},
      {"chat persona null", "ai_chat", args_with("req", chat_req_with("persona", nullptr)),
       refusal("req", "ai_chat", "invalid type: null, expected a string at persona")},
      {"chat course_goal null", "ai_chat", args_with("req", chat_req_with("course_goal", nullptr)),
       refusal("req", "ai_chat", "invalid type: null, expected a string at course_goal")},
      {"chat knowledge point number", "ai_chat",
       args_with("req", chat_req_with("knowledge_points", json::array({"a", 1}))),
       refusal("req", "ai_chat", "invalid type: integer `1`, expected a string at knowledge_points[1]")},
      {"chat message without content", "ai_chat", args_with("req", chat_bad_message),
       refusal("req", "ai_chat", "missing field `content` at messages[1]")},
      {"chat messages not a list", "ai_chat", args_with("req", chat_req_with("messages", "hi")),
       refusal("req", "ai_chat", "invalid type: string \"hi\", expected a sequence at messages")},
      {"stream: req read before clientRequestId", "ai_chat_stream", args_with("req", chat_req_with("subject", kDrop)),
       refusal("req", "ai_chat_stream", "missing field `subject`")},
      {"stream: clientRequestId absent", "ai_chat_stream", args_with("req", json::parse(kChatReq)),
       missing("clientRequestId", "ai_chat_stream")},

      // ---- the board analysis record --------------------------------------------------------------------
      {"board minimal", "analyze_whiteboard", args_with("req", board_min), json::array({board_min_summary}).dump()},
      {"board optionals null", "analyze_whiteboard",
       args_with("req", json::parse(
                            R"({"course_id":"c1","fingerprint":"f","stroke_count":0,"asset_count":0,)"
                            R"("image_data_url":null,"page_key":null,"page":null,"file_name":null,"user_text":null})")),
       json::array({board_min_summary}).dump()},
      {"board without fingerprint", "analyze_whiteboard", args_with("req", board_req_with("fingerprint", kDrop)),
       refusal("req", "analyze_whiteboard", "missing field `fingerprint`")},
      {"board stroke_count negative", "analyze_whiteboard", args_with("req", board_req_with("stroke_count", -1)),
       refusal("req", "analyze_whiteboard",
               "invalid value: integer `-1`, expected an unsigned integer at stroke_count")},
      {"board page above 32 bits", "analyze_whiteboard", args_with("req", board_req_with("page", 4294967296u)),
       refusal("req", "analyze_whiteboard",
               "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at page")},
      {"board recent_strokes null", "analyze_whiteboard", args_with("req", board_req_with("recent_strokes", nullptr)),
       refusal("req", "analyze_whiteboard", "invalid type: null, expected a sequence at recent_strokes")},
      {"board digest without max_y", "analyze_whiteboard", args_with("req", board_bad_digest),
       refusal("req", "analyze_whiteboard", "missing field `max_y` at recent_strokes[1]")},
      {"board req a list", "analyze_whiteboard", R"({"req":[]})",
       refusal("req", "analyze_whiteboard", "invalid type: a sequence, expected an object")},

      // ---- settings record -------------------------------------------------------------------------
      {"settings as text", "save_settings", R"({"settings":"x"})",
       refusal("settings", "save_settings", "invalid type: string \"x\", expected an object")},
  };
}

class DispatchCase : public ::testing::TestWithParam<Case> {};

// Runs one row through a real Dispatcher with the recording table, then checks both sides: the
// answer the page would get and what, if anything, reached the entry function.
TEST_P(DispatchCase, ReachesTheEntryOrIsRefused) {
  const Case& c = GetParam();
  Recorder recorder;
  Answers answers;
  Dispatcher d(CommandEnv{}, 2, recorder.table());
  // dispatch() returns true for a refused call too: the return value tells that the name is
  // handled, and bad arguments are reported through the responder.
  ASSERT_TRUE(d.dispatch(c.command, json::parse(c.args), answers.responder()));
  // Commands on the pool may not have answered yet at this point. Without the wait the count below
  // would race with them; for inline commands the answer is already there.
  d.wait_idle();

  // Catches both a lost answer and a double one, and it guards the access to element 0 below.
  ASSERT_EQ(answers.count(), 1u);
  const CommandResult& o = answers.got[0];
  const auto calls = recorder.calls();
  // Splits refused from accepted rows by the marker that refusal() puts in front; the error is
  // compared without it.
  if (c.expected.front() == '!') {
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(o.error(), c.expected.substr(1));
    EXPECT_TRUE(calls.empty()) << "a refused call must not reach its entry function";
  } else {
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o.value(), "answer of " + c.command);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, c.command);
    // Both sides are compared as JSON values, not as text, so spacing and key order in the
    // expected text do not matter.
    EXPECT_EQ(calls[0].args, json::parse(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DispatchCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // The test framework needs unique names made of letters, digits and
                           // underscores. The index keeps them unique even when two labels become
                           // equal after replacement; "size 1.5" turns into its index followed by
                           // "_size_1_5".
                           std::string n = std::to_string(info.index) + "_" + info.param.label;
                           // The cast to unsigned char is needed because isalnum has undefined
                           // behaviour for negative values, which a plain char can hold for bytes
                           // outside ASCII.
                           std::replace_if(
                               n.begin(), n.end(),
                               [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return n;
                         });

// Keeps the table complete. Refused rows do not count, so a newly added command fails here until
// the table has a row in which its arguments really reach the entry.
TEST(Dispatcher, CaseTableDispatchesEveryCommand) {
  std::set<std::string> reached;
  for (const Case& c : cases())
    if (c.expected.front() != '!') reached.insert(c.command);
  const auto& names = Dispatcher::command_names();
  // Checked apart from the set comparison, because turning the names into a set would hide a name
  // listed twice.
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(reached, std::set<std::string>(names.begin(), names.end()));
}

// The expected cause is obtained by calling the settings reader directly on the same input. The
// test thus fixes that the dispatcher passes the description on unchanged, without fixing its
// wording.
TEST(Dispatcher, SettingsRefusalCarriesTheSettingsReadersDescription) {
  const json bad =
      json::parse(R"({"ai":{"provider":"openai","api_key":"","base_url":"b","model":"m","max_tokens":-1}})");
  std::string cause;
  try {
    settings_from_json(bad);
  } catch (const std::invalid_argument& e) {
    cause = e.what();
  }
  // Without this check a reader that accepted the input would leave cause empty, and the failure
  // further down would be harder to understand.
  ASSERT_FALSE(cause.empty()) << "a negative max_tokens must not read";

  Recorder recorder;
  Answers answers;
  Dispatcher d(CommandEnv{}, 1, recorder.table());
  ASSERT_TRUE(d.dispatch("save_settings", {{"settings", bad}}, answers.responder()));
  // No wait_idle() before this: save_settings runs inline, so a refusal of its arguments must also
  // be delivered before dispatch() returns.
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_EQ(answers.got[0].error(), "invalid args `settings` for command `save_settings`: " + cause);
  EXPECT_TRUE(recorder.calls().empty());
}

// The parser stores 7 as unsigned, code that builds arguments stores it as signed; both must read alike.
TEST(Dispatcher, SignedIntegersBuiltInCodeReadLikeParsedOnes) {
  struct Row {
    json size;
    std::string expected;  // the size received, or the refusal
  };
  // The values are built as signed 64-bit integers on purpose; parsing the text 7 would store an
  // unsigned one and not reach the case under test.
  const std::vector<Row> rows = {
      {json(std::int64_t{0}), "0"},
      {json(std::int64_t{7}), "7"},
      {json(std::int64_t{-1}),
       "invalid args `size` for command `complete_upload`: invalid value: integer `-1`, expected an unsigned integer"},
  };
  for (const auto& row : rows) {
    Recorder recorder;
    Dispatcher d(CommandEnv{}, 1, recorder.table());
    Answers answers;
    ASSERT_TRUE(
        d.dispatch("complete_upload", {{"recordId", "r"}, {"key", "k"}, {"size", row.size}}, answers.responder()));
    d.wait_idle();
    ASSERT_EQ(answers.count(), 1u);
    const auto calls = recorder.calls();
    // The answer chooses the branch and the row supplies one text for either. A wrong outcome
    // still fails, since a received size such as "7" cannot equal a refusal text and the reverse.
    if (answers.got[0].ok()) {
      ASSERT_EQ(calls.size(), 1u);
      // Element 2 is the size, after the record id and the key, in the order complete_upload
      // receives them.
      EXPECT_EQ(calls[0].args[2].dump(), row.expected);
    } else {
      EXPECT_EQ(answers.got[0].error(), row.expected);
    }
  }
  // The integer literals here are stored as signed values too, so the same rule is checked inside
  // a record: for a 32-bit optional field and for a required count.
  const json page_signed = {
      {"course_id", "c"}, {"fingerprint", "f"}, {"stroke_count", 1}, {"asset_count", 0}, {"page", 5}};
  EXPECT_EQ(read_whiteboard_analysis_request(page_signed).page, std::optional<std::uint32_t>(5));
  EXPECT_EQ(read_whiteboard_analysis_request(page_signed).stroke_count, 1u);
}

TEST(Dispatcher, NamesMatchOnlyByteForByte) {
  // Near misses of a real name: other case, extra or missing characters, blanks at either end. The
  // entry with an embedded zero byte gives its length explicitly, 13 characters plus the zero;
  // without the length the string would end at the zero and equal the real name.
  const std::vector<std::string> names = {
      "Load_settings",
      "load_settings ",
      " load_settings",
      "LOAD_SETTINGS",
      "load_setting",
      "load_settingsx",
      "",
      std::string("load_settings\0", 14),
      "dispatch_command",
  };
  Recorder recorder;
  Dispatcher d(CommandEnv{}, 1, recorder.table());
  for (const auto& name : names) {
    Answers answers;
    // An unhandled name is reported through the return value alone. The responder must stay
    // untouched, or the page could be answered twice, once here and once by the shell.
    EXPECT_FALSE(d.dispatch(name, json::object(), answers.responder())) << '"' << name << '"';
    // Gives a wrongly queued task the time to answer, so that the zero count below means that
    // nothing was started.
    d.wait_idle();
    EXPECT_EQ(answers.count(), 0u) << "the shell answers unknown names, not the dispatcher";
    EXPECT_EQ(command_not_found_text(name), "Command " + name + " not found");
  }
  EXPECT_TRUE(recorder.calls().empty());
  EXPECT_EQ(command_not_found_text("Load_settings"), "Command Load_settings not found");
  // The two blanks before "not found" are intended: one belongs to the name as it was given, the
  // other to the sentence. The name is not trimmed.
  EXPECT_EQ(command_not_found_text("load_settings "), "Command load_settings  not found");
}

TEST(Dispatcher, ArgumentlessCommandIgnoresWhateverItIsGiven) {
  Recorder recorder;
  Dispatcher d(CommandEnv{}, 1, recorder.table());
  // Covers an empty object, an object with unrelated keys, and arguments that are not an object at
  // all. A command without parameters must not look at them, so even null or a bare string
  // succeeds.
  for (const char* args : {"{}", R"({"unrelated":[1,2],"settings":null})", "null", "[1]", "\"x\""}) {
    Answers answers;
    ASSERT_TRUE(d.dispatch("load_settings", json::parse(args), answers.responder()));
    // Counted right after dispatch(), which is enough because load_settings runs inline.
    ASSERT_EQ(answers.count(), 1u) << args;
    EXPECT_TRUE(answers.got[0].ok()) << args;
    EXPECT_EQ(answers.got[0].value(), "answer of load_settings") << args;
  }
  EXPECT_EQ(recorder.calls().size(), 5u);
}

// Well-formed arguments of every command, from the case table.
std::string valid_args(const std::string& command) {
  // Both conditions are needed: join_course_videos, for example, also has a row with a fractional
  // run count, which has a different label and must not be picked.
  for (const Case& c : cases())
    if (c.command == command && c.label == command) return c.args;
  // Records a failure without leaving the function, so the caller still gets parsable text and the
  // message names the command whose row is absent.
  ADD_FAILURE() << "no well-formed case for " << command;
  return "{}";
}

// Goes through every command name and checks where it runs in two ways: what runs_inline() claims,
// and on which thread the body and the answer were actually seen.
TEST(Dispatcher, TwelveRunInlineBeforeDispatchReturnsTheRestOnThePool) {
  // The commands that must finish on the calling thread. Of the two that work on a lesson's
  // videos, remove_course_videos is in this set while join_course_videos belongs to the pool.
  const std::set<std::string> inline_names = {"logout_student",      "load_settings",      "save_settings",
                                              "clear_saved_session", "app_data_dir",       "ensure_course_dir",
                                              "save_course_json",    "read_course_json",   "append_course_file_b64",
                                              "course_video_path",   "list_local_courses", "remove_course_videos"};
  Recorder recorder;
  Dispatcher d(CommandEnv{}, 2, recorder.table());
  std::size_t inline_count = 0;
  for (std::string_view name_view : Dispatcher::command_names()) {
    const std::string name(name_view);
    const bool expect_inline = inline_names.count(name) == 1;
    inline_count += Dispatcher::runs_inline(name) ? 1 : 0;
    EXPECT_EQ(Dispatcher::runs_inline(name), expect_inline) << name;

    Answers answers;
    // A plain variable is enough although a pool thread may write it: it is read after the inline
    // call has returned or after wait_idle().
    std::thread::id answered_on;
    // The responder captures locals of this loop turn by reference, so the call has to be answered
    // before the turn ends. It notes the thread first and then passes the answer on to be counted.
    ASSERT_TRUE(d.dispatch(name, json::parse(valid_args(name)), [&](CommandResult o) {
      answered_on = std::this_thread::get_id();
      answers.responder()(std::move(o));
    }));
    if (expect_inline) {
      // Deliberately without a wait. If the command had been queued, the count could still be 0
      // here.
      ASSERT_EQ(answers.count(), 1u) << name << " must answer before dispatch returns";
      EXPECT_EQ(answered_on, std::this_thread::get_id()) << name;
      // The body's thread is checked apart from the answer's. The last recorded call is the one
      // just made, because each turn finishes its command before the next begins.
      EXPECT_EQ(recorder.calls().back().thread, std::this_thread::get_id()) << name;
    } else {
      d.wait_idle();
      ASSERT_EQ(answers.count(), 1u) << name;
      EXPECT_NE(answered_on, std::this_thread::get_id()) << name;
      EXPECT_NE(recorder.calls().back().thread, std::this_thread::get_id()) << name << " body ran on the caller";
    }
    EXPECT_EQ(recorder.calls().back().command, name);
  }
  // Counts what runs_inline() claimed, so a name in the expected set that is no command at all
  // would also be noticed.
  EXPECT_EQ(inline_count, 12u);
}

// A refused call has no body to observe, so the thread of the refusal shows where the arguments
// were read: on the pool, not on the caller.
TEST(Dispatcher, TaskReadsItsArgumentsOnThePool) {
  Recorder recorder;
  Dispatcher d(CommandEnv{}, 1, recorder.table());
  std::thread::id answered_on;
  std::string error;
  // Size -1 makes the reading fail. Both captured locals are written on the pool thread and read
  // after wait_idle() below.
  ASSERT_TRUE(d.dispatch("complete_upload", {{"recordId", "r"}, {"key", "k"}, {"size", -1}}, [&](CommandResult o) {
    answered_on = std::this_thread::get_id();
    error = o.error();
  }));
  d.wait_idle();
  EXPECT_NE(answered_on, std::this_thread::get_id());
  EXPECT_EQ(
      error,
      "invalid args `size` for command `complete_upload`: invalid value: integer `-1`, expected an unsigned integer");
}

// A guard so that a broken pool fails the test instead of hanging it; no duration is asserted.
constexpr auto kGuard = std::chrono::seconds(30);

// Holds the body of a pool command open with a promise, so the test needs no sleeping and no
// timing to know that the body cannot have finished.
TEST(Dispatcher, TaskDispatchReturnsWhileItsBodyIsStillRunning) {
  std::promise<void> release;
  // Shared because the lambda below is stored in the command table, which needs something
  // copyable; a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  Recorder recorder;
  CommandTable t = recorder.table();
  // Replaces one recording entry. The body blocks until the test releases it, which the test does
  // only after dispatch() has returned, so this command must not run on the calling thread.
  t.today_courses = [released](const CommandEnv&) {
    released.wait();
    return CommandResult("[]");
  };
  Dispatcher d(CommandEnv{}, 2, t);
  Answers answers;
  ASSERT_TRUE(d.dispatch("today_courses", json::object(), answers.responder()));
  // The body cannot have passed its wait yet, so an answer at this point would have to come from
  // somewhere other than the body.
  EXPECT_EQ(answers.count(), 0u);
  // Must come before wait_idle(), which would otherwise wait for a body that is itself waiting.
  release.set_value();
  d.wait_idle();
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_EQ(answers.got[0].value(), "[]");
}

TEST(Dispatcher, TwoTasksAnswerIndependently) {
  // Whichever today_courses call starts first waits until the other one has answered: with a pool that
  // ran tasks one after another, the first would never finish.
  std::promise<void> other_answered;
  std::shared_future<void> other = other_answered.get_future().share();
  std::atomic<int> started{0};
  // A failed wait is noted here and checked on the test's thread at the end, so the task can still
  // return and the pool can become idle.
  std::atomic<bool> timed_out{false};
  CommandTable t;
  t.today_courses = [&](const CommandEnv&) {
    // fetch_add returns the value before the increment, so exactly one of the two calls sees 0 and
    // becomes the waiting one, whichever thread gets there first.
    if (started.fetch_add(1) == 0) {
      if (other.wait_for(kGuard) != std::future_status::ready) timed_out = true;
      return CommandResult("first");
    }
    return CommandResult("second");
  };
  // Two threads are the smallest pool in which one task can wait for the other to answer.
  Dispatcher d(CommandEnv{}, 2, t);
  std::mutex m;
  std::vector<std::string> order;
  auto responder = [&](CommandResult o) {
    // The two answers may arrive on different threads, and the lock protects the shared list.
    std::lock_guard<std::mutex> lock(m);
    order.push_back(o.value().get<std::string>());
    // Signals from the responder and not from the body, so the first task goes on only after the
    // second has really been answered. A promise may be set once, which holds because one body
    // alone returns "second".
    if (order.back() == "second") other_answered.set_value();
  };
  ASSERT_TRUE(d.dispatch("today_courses", json::object(), responder));
  ASSERT_TRUE(d.dispatch("today_courses", json::object(), responder));
  d.wait_idle();
  EXPECT_FALSE(timed_out);
  // This order is certain, not likely: "second" is appended before the promise is set, and "first"
  // is returned after that.
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

struct ThrowCase {
  std::string command;
  // Does nothing but throw. A function is stored because the rows throw values of different types,
  // which one field could not hold.
  std::function<void()> thrower;
  // For a standard exception the answer carries its what() text; for anything else, here an int
  // and a C string, a fixed text takes its place.
  std::string expected;
};

// The rows cover a pool command and an inline one, each with a standard exception and with a value
// of another type. In all four the fault must become one failed answer, not escape to the caller
// of dispatch() or end the pool thread.
TEST(Dispatcher, ThrowingBodyStillAnswersExactlyOnce) {
  const std::vector<ThrowCase> throw_cases = {
      {"today_courses", [] { throw std::runtime_error("磁盘已满"); }, "磁盘已满"},
      {"today_courses", [] { throw 7; }, "命令执行失败"},
      {"load_settings", [] { throw std::logic_error("坏了"); }, "坏了"},
      {"load_settings", [] { throw "text"; }, "命令执行失败"},
  };
  for (const auto& tc : throw_cases) {
    Recorder recorder;
    CommandTable t = recorder.table();
    // Captures the row by reference, which holds because the Dispatcher using this body is
    // destroyed at the end of the same loop turn.
    auto body = [&tc](const CommandEnv&) -> CommandResult {
      tc.thrower();
      return CommandResult(nullptr);
    };
    // Both entries get the same body, so the row's command alone decides between pool and inline.
    t.today_courses = body;
    t.load_settings = body;
    Dispatcher d(CommandEnv{}, 1, t);
    Answers answers;
    ASSERT_TRUE(d.dispatch(tc.command, json::object(), answers.responder()));
    d.wait_idle();
    ASSERT_EQ(answers.count(), 1u) << tc.command << " / " << tc.expected;
    EXPECT_FALSE(answers.got[0].ok());
    EXPECT_EQ(answers.got[0].error(), tc.expected);

    // The pool survives the fault: a later task on the same single thread still answers.
    Answers later;
    // course_records still has its recording entry, so it can answer normally. With a pool of one
    // thread, that answer shows that the very thread which met the fault is still working.
    ASSERT_TRUE(d.dispatch("course_records", json::object(), later.responder()));
    d.wait_idle();
    EXPECT_EQ(later.count(), 1u);
  }
}

// A fault in the responder must not be treated like a fault in the body: answering it with an
// error would call the same responder a second time.
TEST(Dispatcher, ResponderThatThrowsIsCalledOnceAndThePoolGoesOn) {
  Recorder recorder;
  Dispatcher d(CommandEnv{}, 1, recorder.table());
  std::atomic<int> calls{0};
  ASSERT_TRUE(d.dispatch("today_courses", json::object(), [&](CommandResult) {
    // Counted before the throw, so a repeated call would be seen even though each one ends in an
    // exception.
    ++calls;
    throw std::runtime_error("shell fault");
  }));
  d.wait_idle();
  EXPECT_EQ(calls.load(), 1);
  Answers later;
  // The pool has a single thread, so this second task can be answered only if that thread survived
  // the exception.
  ASSERT_TRUE(d.dispatch("today_courses", json::object(), later.responder()));
  d.wait_idle();
  EXPECT_EQ(later.count(), 1u);
}

// There is no wait_idle() here on purpose: leaving the inner block destroys the Dispatcher, and
// its destructor alone must see to it that queued calls are answered.
TEST(Dispatcher, DestructionWaitsForQueuedTasksToAnswer) {
  // Lives outside the block because responders still increment it while the Dispatcher is being
  // destroyed; atomic because they do so on the pool thread.
  std::atomic<int> answered{0};
  {
    Recorder recorder;
    CommandTable t = recorder.table();
    t.course_records = [](const CommandEnv&) {
      std::this_thread::yield();
      return CommandResult(nullptr);
    };
    // Declared last in the block, hence destroyed first, while the table and the recorder still
    // exist. One thread for 20 tasks makes it likely that some are still queued when the block
    // ends.
    Dispatcher d(CommandEnv{}, 1, t);
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(d.dispatch("course_records", json::object(), [&](CommandResult) { ++answered; }));
  }
  // A destructor that dropped queued tasks would leave this below 20, and those calls would remain
  // unanswered.
  EXPECT_EQ(answered.load(), 20);
}

TEST(Dispatcher, EnvReachesTheEntryFunction) {
  CommandEnv env;
  env.cloud_base_url = "https://127.0.0.1:1";
  std::string seen;
  CommandTable t;
  // app_data_dir runs inline, so the local can be written by the entry and read right after
  // dispatch() without a wait or a lock.
  t.app_data_dir = [&](const CommandEnv& e) {
    seen = e.cloud_base_url;
    return CommandResult(nullptr);
  };
  Dispatcher d(env, 1, t);
  Answers answers;
  ASSERT_TRUE(d.dispatch("app_data_dir", json::object(), answers.responder()));
  EXPECT_EQ(seen, "https://127.0.0.1:1");
  // The Dispatcher hands out the same settings through env() as it passes to the entries.
  EXPECT_EQ(d.env().cloud_base_url, "https://127.0.0.1:1");
}

// ---- records outside the dispatcher --------------------------------------------------------------

TEST(WhiteboardTypes, CloudBodyCarriesAllTenKeysInOrder) {
  // Sends the required fields plus an unknown one. The unknown key is ignored when reading and
  // must not turn up in the body below.
  const auto req = read_whiteboard_analysis_request(
      json::parse(R"({"course_id":"c","fingerprint":"f","stroke_count":1,"asset_count":0,"extra":1})"));
  // Compared as text because the order of the keys is part of the check. Optional fields without a
  // value are written as null, not left out, so the body has all ten keys.
  EXPECT_EQ(to_json(req).dump(),
            R"({"course_id":"c","fingerprint":"f","stroke_count":1,"asset_count":0,"recent_strokes":[],)"
            R"("image_data_url":null,"page_key":null,"page":null,"file_name":null,"user_text":null})");
  const auto full = read_whiteboard_analysis_request(json::parse(kBoardReq));
  // A full request must survive reading and writing. It is compared as parsed values, since a
  // coordinate sent as 0 may be written back as 0.0.
  EXPECT_EQ(json::parse(to_json(full).dump()), json::parse(kBoardReq));
}

TEST(WhiteboardTypes, ResponseReading) {
  struct R {
    const char* data;
    std::string expected;  // JSON of the response, or "!" + description
  };
  // vision_used may be absent and then reads as false, but a null in its place is refused. A fault
  // inside a field ends with the field's path, while a response that is not an object at all has
  // no path to name.
  const std::vector<R> rows = {
      {R"({"feedback":"f","activity":"a","vision_used":true})",
       R"({"feedback":"f","activity":"a","vision_used":true})"},
      {R"({"feedback":"f","activity":"a"})", R"({"feedback":"f","activity":"a","vision_used":false})"},
      {R"({"feedback":"f","vision_used":true})", "!missing field `activity`"},
      {R"({"feedback":"f","activity":"a","vision_used":null})",
       "!invalid type: null, expected a boolean at vision_used"},
      {"null", "!invalid type: null, expected struct WhiteboardAnalysisResponse"},
  };
  for (const auto& row : rows) {
    try {
      // Reading either yields a record or throws. Both branches compare with the same expected
      // text, and the "!" in front of a description keeps a refusal from passing as a response.
      const auto r = read_whiteboard_analysis_response(json::parse(row.data));
      EXPECT_EQ(to_json(r).dump(), row.expected) << row.data;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ("!" + std::string(e.what()), row.expected) << row.data;
    }
  }
}

TEST(ArgReading, LongTextIsShortenedInDescriptionsOnACharacterBoundary) {
  // 63 single bytes and two characters of three bytes each in UTF-8, 69 bytes in all. Bytes 64 to
  // 66 are the first 穗.
  const std::string long_text = std::string(63, 'a') + "穗穗";  // the cut falls inside the first 穗
  const std::string d = jread::describe(json(long_text));
  // The character that the cut would split is dropped whole, so the description stays valid UTF-8.
  // The ellipsis stands after the closing quote, which marks it as not being part of the text.
  EXPECT_EQ(d, "string \"" + std::string(63, 'a') + "\"…");
}

}  // namespace
}  // namespace qz
