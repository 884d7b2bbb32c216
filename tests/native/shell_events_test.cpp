// Native-to-page events: one queue in emit order, and the script that hands them to the listeners.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_queue.h"

namespace {

using nlohmann::json;

// Follows native events from emit to page script. push() adds to one queue and returns true when
// that queue was empty, which tells the caller to schedule a drain; take_all() then empties it in
// push order. delivery_script() pairs the taken events with the registry's listeners and writes
// one script call for the whole batch. The tests read that call back as JSON through batch_of(),
// so they compare data and not script text.
TEST(EventQueue, OneDrainPerBurstInPushOrder) {
  qz::EventQueue q;
  EXPECT_TRUE(q.push("e", 0));   // first after empty: schedule a drain
  EXPECT_FALSE(q.push("e", 1));  // rides along
  EXPECT_FALSE(q.push("f", 2));
  auto got = q.take_all();
  ASSERT_EQ(got.size(), 3u);
  // Payloads 0, 1, 2 were pushed under two names, so the order holds across names.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].payload, i);
  EXPECT_TRUE(q.take_all().empty());
  EXPECT_TRUE(q.push("e", 3));  // empty again: the next burst needs its own drain
}

TEST(EventQueue, EachEmittersOrderSurvivesConcurrentPushes) {
  qz::EventQueue q;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i) q.push("e" + std::to_string(t), i);
    });
  }
  std::vector<qz::PendingEvent> all;
  // Polls without waiting until all 4 * 2000 = 8000 events are taken, so takes and pushes overlap.
  while (all.size() < static_cast<std::size_t>(kThreads * kEach)) {  // drains while producers run
    auto part = q.take_all();
    all.insert(all.end(), part.begin(), part.end());
  }
  for (auto& th : threads) th.join();
  std::map<std::string, int> next;
  for (const auto& e : all) {
    // A name's first lookup gives 0. After a mismatch the count goes on from the payload seen, so
    // one gap is reported once.
    EXPECT_EQ(e.payload.get<int>(), next[e.event]) << e.event;
    next[e.event] = e.payload.get<int>() + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next["e" + std::to_string(t)], kEach);
}

// Takes the text between the call's opening bracket and the script's last closing one, so brackets
// inside payloads do no harm.
json batch_of(const std::string& script) {
  const auto open = script.find('(', script.find("__qzBridgeDeliver("));
  const auto close = script.rfind(')');
  return json::parse(script.substr(open + 1, close - open - 1));
}

TEST(DeliveryScript, EveryListenerOfTheNameInEmitOrder) {
  qz::ListenerRegistry reg;
  const auto l1 = reg.listen("chat", 11);
  const auto l2 = reg.listen("chat", 12);
  reg.listen("other", 13);
  std::vector<qz::PendingEvent> events = {
      {"chat", {{"seq", 0}}}, {"nobody", {{"seq", 1}}}, {"chat", {{"seq", 2}, {"text", "中</script>"}}}};
  const std::string script = qz::delivery_script(events, reg);
  // ASCII only, so no payload can end the script literal early.
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
  const json batch = batch_of(script);
  // Two chat events times two listeners give four entries, grouped by event and then in listening
  // order; "nobody" and listener 13 add none.
  const json expected = json::array({
      json::array({11, {{"event", "chat"}, {"id", l1}, {"payload", {{"seq", 0}}}}}),
      json::array({12, {{"event", "chat"}, {"id", l2}, {"payload", {{"seq", 0}}}}}),
      json::array({11, {{"event", "chat"}, {"id", l1}, {"payload", {{"seq", 2}, {"text", "中</script>"}}}}}),
      json::array({12, {{"event", "chat"}, {"id", l2}, {"payload", {{"seq", 2}, {"text", "中</script>"}}}}}),
  });
  EXPECT_EQ(batch, expected);

  reg.unlisten("chat", l1);
  EXPECT_EQ(batch_of(qz::delivery_script(events, reg)).size(), 2u);
  reg.clear();
  EXPECT_EQ(qz::delivery_script(events, reg), "");
}

TEST(EventNames, TheFacilitysCharacterSet) {
  for (const char* ok : {"qz-ai-chat-stream", "a/b:c_d", "X9"}) EXPECT_TRUE(qz::is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "事件", "a\"b"}) EXPECT_FALSE(qz::is_valid_event_name(bad)) << bad;
}

}  // namespace
