/*
 * Judges a call by its clocks. check() tests the deadline, then the last key, then the stall, and
 * returns at the first that has something to say, so a warning puts the later tests off to the
 * next call. output() keeps the stall's start. wait_hint() works from the same thresholds as
 * check(), so the two must change together.
 */
#include "doorkit/rules.h"

#include <algorithm>
#include <chrono>

namespace odk {

long now_ms() {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
namespace {
// When the inactivity warning comes: a minute before the end, or half way
// for a short inactivity time.
long idle_warning_at(long inactivity) { return inactivity > 2 * kMinute ? inactivity - kMinute : inactivity / 2; }
}  // namespace

void Rules::output(long now, long wrote) {
  // Zero bytes written leave a running stall's start alone, so its age grows; any byte sent
  // restarts it.
  if (wrote < 0)
    stalled_since = -1;
  else if (wrote > 0 || stalled_since < 0)
    stalled_since = now;
}

Verdict Rules::check(long now) {
  if (deadline >= 0) {
    long left = deadline - now;
    if (left <= 0) return {OD_EXIT_TIME_UP, "Your time is up. Back to the BBS..."};
    int mark = left <= kMinute ? 1 : left <= 5 * kMinute ? 5 : 0;
    // With 4 minutes left mark is 5, with 40 s it is 1; a mark already given stays silent.
    if (mark != 0 && mark != time_warned) {
      time_warned = mark;
      return {-1, mark == 1 ? "Only one minute left in this call!" : "Only five minutes left in this call!"};
    }
    if (mark == 0) time_warned = 0;  // the sysop gave more time
  }
  if (inactivity > 0) {
    long idle = now - last_key;
    if (idle >= inactivity) return {OD_EXIT_INACTIVE, "No key for too long: the call ends here."};
    if (idle >= idle_warning_at(inactivity) && !idle_warned) {
      idle_warned = true;
      return {-1, "Are you still there? Press a key, or the call ends soon."};
    }
  }
  if (stalled_since >= 0 && now - stalled_since >= stall_limit()) return {OD_EXIT_CARRIER_LOST, nullptr};
  return {};
}

long Rules::wait_hint(long now, long longest) const {
  long hint = longest;
  auto until = [&hint, now](long when) {
    // A moment already past is skipped: its negative distance would pull the hint down to 0.
    if (when >= now) hint = std::min(hint, when - now);
  };
  if (deadline >= 0) {
    until(deadline);
    until(deadline - kMinute);
    until(deadline - 5 * kMinute);
  }
  if (inactivity > 0) {
    until(last_key + inactivity);
    if (!idle_warned) until(last_key + idle_warning_at(inactivity));
  }
  if (stalled_since >= 0) until(stalled_since + stall_limit());
  return std::max(0L, hint);
}

}  // namespace odk
