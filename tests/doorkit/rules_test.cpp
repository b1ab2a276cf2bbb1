// The call's rules on the clock, given the time: no test sleeps.
#include "doorkit/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using odk::kMinute;
using odk::Rules;

TEST(Rules, TimeLimitWarnsTwiceThenEnds) {
  Rules r;
  r.deadline = 10 * kMinute;
  EXPECT_EQ(r.check(0).notice, nullptr);
  EXPECT_STREQ(r.check(5 * kMinute).notice, "Only five minutes left in this call!");
  EXPECT_EQ(r.check(5 * kMinute + 1).notice, nullptr);  // once
  EXPECT_STREQ(r.check(9 * kMinute).notice, "Only one minute left in this call!");
  odk::Verdict end = r.check(10 * kMinute);
  EXPECT_EQ(end.end_code, OD_EXIT_TIME_UP);
  EXPECT_STREQ(end.notice, "Your time is up. Back to the BBS...");
  r.deadline += 20 * kMinute;  // the sysop gives more: the warnings come again
  EXPECT_EQ(r.check(10 * kMinute).end_code, -1);
  EXPECT_STREQ(r.check(25 * kMinute).notice, "Only five minutes left in this call!");
}

TEST(Rules, InactivityWarnsThenEndsAndAKeyStartsAgain) {
  Rules r;
  r.inactivity = 5 * kMinute;
  r.key(0);
  EXPECT_STREQ(r.check(4 * kMinute).notice, "Are you still there? Press a key, or the call ends soon.");
  r.key(4 * kMinute + 1);
  EXPECT_EQ(r.check(8 * kMinute).end_code, -1);
  EXPECT_EQ(r.check(9 * kMinute + 1).end_code, OD_EXIT_INACTIVE);
}

TEST(Rules, LineThatTakesNothingIsALostCarrier) {
  struct Case {
    const char* name;
    long inactivity;
    long limit;
  };
  const Case kCases[] = {
      {"default", 300 * 1000, kMinute}, {"short inactivity", 2000, 2000}, {"no inactivity", 0, kMinute}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rules r;
    r.inactivity = c.inactivity;
    EXPECT_EQ(r.stall_limit(), c.limit);
    r.key(0);
    r.output(100, 0);  // output waits; the line took nothing
    for (long t = 100; t < 100 + c.limit; t += 400) {
      r.key(t);  // the caller keeps typing: that does not help
      ASSERT_EQ(r.check(t).end_code, -1) << t;
    }
    EXPECT_EQ(r.check(100 + c.limit).end_code, OD_EXIT_CARRIER_LOST);
  }
  Rules moving;
  moving.output(0, 0);
  moving.output(50 * 1000, 10);  // the line took something: the clock starts again
  EXPECT_EQ(moving.check(100 * 1000).end_code, -1);
  moving.output(100 * 1000, -1);  // all sent
  EXPECT_EQ(moving.check(500 * 1000).end_code, -1);
}

TEST(Rules, WaitHintReachesTheNextEvent) {
  Rules r;
  r.deadline = 10 * kMinute;
  r.inactivity = 0;
  EXPECT_EQ(r.wait_hint(0, 1000), 1000);
  EXPECT_EQ(r.wait_hint(10 * kMinute - 300, 1000), 300);
  r.output(0, 0);
  EXPECT_EQ(r.wait_hint(kMinute - 20, 1000), 20);
}

}  // namespace
