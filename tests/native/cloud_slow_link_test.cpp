// The end of a desktop lesson over a slow or dead uplink, against the stand-in's link switch: the record, the
// video and the draft, each far larger than its stall limit lets through in that time, go through while they
// keep moving; over a link that stops taking bytes each call ends with its own failure text.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_stand_in.h"
#include "commands/commands.h"
#include "core/data_folder.h"
#include "test_files.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Short enough for a test; the commands use 30 s.
constexpr auto kStall = 2s;
// About 1.2 MB at 300 kB/s: some four seconds, twice the stall limit.
constexpr std::size_t kBodyBytes = 1200 * 1000;
constexpr int kBytesPerSecond = 300 * 1000;

constexpr char kConnectText[] = "无法连接澄穗云服务，请检查网络连接后重试。";

class CloudSlowLink : public qz::test::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok());
  }

  // A video of `size` bytes in the course folder, and a record that asks for it; the upload address.
  std::pair<std::string, std::string> video_and_address(std::size_t size) {
    const auto dir = qz::course_dir(env(), "c-1");
    qz::test::spit(*dir / "video.webm", std::string(size, 'v'));
    const auto path = qz::cmd::course_video_path(env(), "c-1", "video.webm").value().get<std::string>();
    const auto submitted =
        qz::cmd::submit_course_record(env(), json{{"course_id", "c-1"}, {"video_size", size}}.dump());
    EXPECT_TRUE(submitted.ok()) << submitted.error();
    return {path, submitted.value()["upload_credential"]["upload_url"].get<std::string>()};
  }
};

struct Call {
  const char* name;
  std::function<qz::CommandResult(CloudSlowLink&, const qz::CommandEnv&)> run;
  const char* stalled_text;  // the failure text over a dead link, or its start
};

std::string big_text() { return std::string(kBodyBytes, 'x'); }

std::vector<Call> calls() {
  return {
      {"record",
       [](CloudSlowLink&, const qz::CommandEnv& env) {
         return qz::cmd::submit_course_record_within(env, json{{"course_id", "c-1"}, {"board", big_text()}}.dump(),
                                                     kStall);
       },
       kConnectText},
      {"draft",
       [](CloudSlowLink&, const qz::CommandEnv& env) {
         return qz::cmd::sync_classroom_draft_within(env, "c-1", "local-1-slow", "2025-03-01T08:00:00.000Z",
                                                     json{{"whiteboard", big_text()}}.dump(), std::nullopt,
                                                     std::nullopt, kStall);
       },
       kConnectText},
      {"video", nullptr, "上传请求失败: "},
  };
}

qz::CommandResult run_call(CloudSlowLink& test, const Call& call, const qz::CommandEnv& env,
                           const std::pair<std::string, std::string>& video) {
  if (call.run) return call.run(test, env);
  return qz::cmd::upload_video_file_within(env, video.second, video.first, "video/webm", kStall);
}

TEST_F(CloudSlowLink, ALargeBodyThatKeepsMovingGoesThroughPastTheStallLimit) {
  for (const auto& call : calls()) {
    SCOPED_TRACE(call.name);
    cloud_->set_state({{"link", nullptr}});
    const auto video = video_and_address(kBodyBytes);
    cloud_->set_state({{"link", {{"bytesPerSecond", kBytesPerSecond}}}});
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_call(*this, call, env(), video);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.ok()) << result.error();
    // The transfer outlasted the stall limit many times over: no limit on its total time cut it.
    EXPECT_GT(took, 2 * kStall);
  }
}

TEST_F(CloudSlowLink, ALinkThatStopsTakingBytesEndsEachCallWithItsText) {
  for (const auto& call : calls()) {
    SCOPED_TRACE(call.name);
    cloud_->set_state({{"link", nullptr}});
    const auto video = video_and_address(kBodyBytes);
    // Well past the draft's small creation body, well short of any large body.
    cloud_->set_state({{"link", {{"stallAfterBytes", 200 * 1000}}}});
    const auto result = run_call(*this, call, env(), video);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind(call.stalled_text, 0), 0u) << result.error();
  }
}

}  // namespace
