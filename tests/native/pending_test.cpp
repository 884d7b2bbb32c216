// The commands whose bodies have not landed yet. The list is printed so that it can be seen shrinking;
// every name on it must be a real command, and the real dispatcher must answer it with the placeholder.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "commands/dispatcher.h"

namespace qz {
namespace {

using json = nlohmann::json;

// Well-formed arguments for every command that takes any.
const std::map<std::string, json>& sample_args() {
  // Built on the first call and then kept, so every call returns the same map. The test below
  // needs that, as it compares an iterator from one call with end() from another.
  static const std::map<std::string, json> args = {
      {"ai_chat", {{"req", json::parse(R"({"messages":[{"role":"user","content":"hi"}],"persona":"小穗",
                                             "difficulty":"easy","subject":"math"})")}}},
      {"ai_chat_stream",
       {{"req", json::parse(R"({"messages":[],"persona":"小穗","difficulty":"easy","subject":"math"})")},
        {"clientRequestId", "r-1"}}},
      {"speak_tts", {{"text", "t"}, {"voice", ""}, {"instruction", ""}, {"persona", "小穗"}, {"courseId", "c"}}},
      {"transcribe_audio", {{"b64", "AA=="}, {"mime", "audio/wav"}, {"courseId", "c"}}},
      {"translate_student", {{"courseId", "c"}, {"text", "t"}}},
      {"analyze_whiteboard",
       {{"req", json::parse(R"({"course_id":"c","fingerprint":"f","stroke_count":0,"asset_count":0})")}}},
      {"convert_office_document", {{"fileName", "a.docx"}, {"mime", "application/msword"}, {"bytesB64", ""}}},
      {"login_student", {{"loginName", "n"}, {"pin", "0"}}},
      {"sync_classroom_draft",
       {{"courseId", "c"}, {"idempotencyKey", "k"}, {"startedAt", "s"}, {"updatePayload", "{}"}}},
      {"submit_course_record", {{"payload", "{}"}}},
      {"upload_video_file",
       {{"uploadUrl", "http://127.0.0.1:9/u"}, {"filePath", "/nonexistent"}, {"contentType", "video/webm"}}},
      {"complete_upload", {{"recordId", "r"}, {"key", "k"}, {"size", 0}}},
      {"save_settings",
       {{"settings", json::parse(R"({"ai":{"provider":"openai","api_key":"","base_url":"b","model":"m"}})")}}},
      {"ensure_course_dir", {{"courseId", "c"}}},
      {"save_course_json", {{"courseId", "c"}, {"filename", "a.json"}, {"content", "{}"}}},
      {"read_course_json", {{"courseId", "c"}, {"filename", "a.json"}}},
      {"append_course_file_b64", {{"courseId", "c"}, {"filename", "v.webm"}, {"b64", ""}, {"truncate", false}}},
      {"course_video_path", {{"courseId", "c"}, {"filename", "v.webm"}}},
  };
  return args;
}

// Takes the list from pending_commands(), so a command that gains its body leaves this test by
// leaving that list. An empty list passes.
TEST(PendingCommands, EachIsACommandAndAnswersThePlaceholder) {
  const auto& pending = pending_commands();
  // Printed before the checks, so the list appears even when an assertion stops the test.
  std::cout << "pending commands (" << pending.size() << "):";
  for (const auto& name : pending) std::cout << ' ' << name;
  std::cout << std::endl;

  const auto& names = Dispatcher::command_names();
  // The set drops repeats: three entries of which two are equal give a size of 2, not 3.
  EXPECT_EQ(std::set<std::string>(pending.begin(), pending.end()).size(), pending.size()) << "a name listed twice";

  Dispatcher d(CommandEnv{}, 2);
  for (const auto& name : pending) {
    // Stops at the first unknown name, since dispatching it would say nothing about the
    // placeholder.
    ASSERT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is not a command";
    const auto it = sample_args().find(name);
    // A name without an entry in sample_args is sent an empty object. A command that takes
    // arguments therefore needs an entry there while it is pending.
    const json args = it == sample_args().end() ? json::object() : it->second;
    // Both variables are new for each command and captured by reference in the callback, so the
    // callback has to be finished before this loop body ends.
    int answers = 0;
    CommandResult got;
    ASSERT_TRUE(d.dispatch(name, args, [&](CommandResult o) {
      ++answers;
      got = std::move(o);
    }));
    // The answer may arrive after dispatch has returned. Reading `answers` and `got` is only
    // meaningful once the dispatcher is idle.
    d.wait_idle();
    // Counting catches a command that answers twice, which `got` alone would hide because it keeps
    // just the last answer.
    EXPECT_EQ(answers, 1) << name;
    EXPECT_FALSE(got.ok()) << name;
    // The exact text is compared, so a complaint about the arguments does not pass for the
    // placeholder.
    EXPECT_EQ(got.error(), "该功能尚未提供") << name;
  }
}

}  // namespace
}  // namespace qz
