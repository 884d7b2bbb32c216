// The window loads its page again after the web process died, but not for ever when the page keeps dying.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/shell.h"

namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

TEST(CrashReloads, AllowsAFewReloadsAMinuteAndMoreOnceTheOldestIsAMinuteOld) {
  qz::CrashReloads reloads;
  const Clock::time_point t0{};
  EXPECT_TRUE(reloads.allow(t0));
  EXPECT_TRUE(reloads.allow(t0 + seconds(1)));
  EXPECT_TRUE(reloads.allow(t0 + seconds(2)));
  // A page that dies at once on every load: the fourth reload within the minute is refused.
  EXPECT_FALSE(reloads.allow(t0 + seconds(3)));
  EXPECT_FALSE(reloads.allow(t0 + seconds(59)));
  // A refusal is not counted: the first reload's minute is over, so one more is allowed, then none.
  EXPECT_TRUE(reloads.allow(t0 + seconds(60)));
  EXPECT_FALSE(reloads.allow(t0 + seconds(60)));
  EXPECT_TRUE(reloads.allow(t0 + seconds(62)));
}

TEST(CrashReloads, ACrashNowAndThenIsAlwaysReloaded) {
  qz::CrashReloads reloads;
  Clock::time_point t{};
  for (int i = 0; i < 10; ++i, t += seconds(30)) EXPECT_TRUE(reloads.allow(t)) << i;
}

}  // namespace
