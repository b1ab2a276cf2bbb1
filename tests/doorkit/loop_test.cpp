// The kit's one loop: the call must end for the first reason it notes, and
// a later one changes nothing.
#include "doorkit/loop.h"

#include <gtest/gtest.h>

#include <csignal>

#include "doorkit/doorkit.h"
#include "kit_fixture.h"

namespace {

using Loop = KitOnSocket;

TEST_F(Loop, TheFirstReasonToEndTheCallIsTheOneThatCounts) {
  odk::Kit& k = odk::kit();
  // A SIGTERM and the end of the caller's time in the same pass: the
  // signal is seen first.
  odk::g_signal = SIGTERM;
  k.rules.deadline = odk::now_ms() - 1;
  odk::step(0);
  EXPECT_EQ(k.end_code, OD_EXIT_SYSOP);
  // A hang-up after it changes nothing, nor does the sysop.
  odk::g_signal = SIGHUP;
  odk::step(0);
  k.request_end(OD_EXIT_INACTIVE, true);
  EXPECT_EQ(k.end_code, OD_EXIT_SYSOP);
  EXPECT_FALSE(k.end_hang_up);
}

TEST_F(Loop, ALaterSignalLeavesTheTimeLimitsEnd) {
  odk::Kit& k = odk::kit();
  k.rules.deadline = odk::now_ms() - 1;
  odk::step(0);
  EXPECT_EQ(k.end_code, OD_EXIT_TIME_UP);
  odk::g_signal = SIGHUP;
  odk::step(0);
  EXPECT_EQ(k.end_code, OD_EXIT_TIME_UP);
}

}  // namespace
