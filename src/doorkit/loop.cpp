#include "doorkit/loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "doorkit/control.h"
#include "doorkit/ending.h"
#include "doorkit/kit.h"
#include "doorkit/notices.h"
#include "doorkit/output.h"
#include "doorkit/probe.h"
#include "doorkit/sysop.h"

namespace odk {
namespace {

constexpr long kTick = 1000;       // the status line and the clock move once a second
constexpr int kReadsPerStep = 16;  // reads of 256 bytes a pass at the most

void check_signals() {
  int sig = g_signal;
  if (sig == 0) return;
  g_signal = 0;
  kit().request_end(sig == SIGHUP ? OD_EXIT_CARRIER_LOST : OD_EXIT_SYSOP);
}

// Writes what the line takes now; a line that is gone means the call must
// end.
void drain(long now) {
  Kit& k = kit();
  if (!k.line) return;
  if (k.line->queued() == 0) return;
  long wrote = k.line->drain();
  if (wrote < 0) {
    k.line->discard();
    k.request_end(OD_EXIT_CARRIER_LOST);
    return;
  }
  k.rules.output(now, k.line->queued() > 0 ? wrote : -1);
}

// Everything that has arrived on the caller's line, decoded.
void read_line(long now) {
  Kit& k = kit();
  std::uint8_t buf[256];
  for (int reads = 0; reads < kReadsPerStep && !k.line_gone; ++reads) {
    int n = k.line->read(buf, sizeof buf);
    if (n < 0) {
      k.line_gone = true;
      k.keys.tick(now + KeyDecoder::kEscapeTimeoutMs);  // a last lone Escape is a key
      break;
    }
    if (n == 0) break;
    for (int i = 0; i < n; ++i) k.keys.feed(buf[i], now);
  }
}

// Keys from the sysop's keyboard: the sysop keys act, the rest are the caller's.
void read_console(long now) {
  Kit& k = kit();
  std::uint8_t buf[256];
  int n = k.console.line()->read(buf, sizeof buf);
  if (n < 0) {
    k.console.stop();
    return;
  }
  for (int i = 0; i < n; ++i) k.console.keys.feed(buf[i], now);
  k.console.keys.tick(now);
  while (k.console.keys.has_key()) {
    Key key = k.console.keys.next_key();
    if (!sysop_key(key, now)) k.keys.push_key(key);
  }
}

void apply_rules(long now) {
  Kit& k = kit();
  // Ending already: no more warnings. While the terminal is asked, the
  // rules wait (a few seconds at most): a warning shown now would be gone
  // with the door's first clear of the screen before the caller saw it.
  if (k.end_code >= 0 || k.probing) return;
  Verdict v = k.rules.check(now);
  if (v.notice) show_notice(v.notice);
  if (v.end_code >= 0) k.request_end(v.end_code);
}

void feed_wake_pipe() {
  if (g_wake[0] < 0) return;
  char buf[64];
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

// Waits on the line (both ways), the console, the signal pipe and the
// clock for at most `wait_ms`, then reads what came.
void wait_and_read(long wait_ms) {
  Kit& k = kit();
  pollfd p[5];
  int n = 0, line_in = -1, console_in = -1, wake = -1;
  auto add = [&p, &n](int fd, short events) {
    p[n] = {fd, events, 0};
    return n++;
  };
  // A call that leaves the caller's keys to the BBS never reads them; a
  // line that is gone shows when a write fails.
  if (k.line && !k.line_gone && !od_control.od_leave_input) line_in = add(k.line->in_fd(), POLLIN);
  if (k.line && k.line->queued() > 0) add(k.line->out_fd(), POLLOUT);
  if (k.console.on()) {
    console_in = add(k.console.line()->in_fd(), POLLIN);
    if (k.console.line()->queued() > 0) add(k.console.line()->out_fd(), POLLOUT);
  }
  if (g_wake[0] >= 0) wake = add(g_wake[0], POLLIN);
  int r = ::poll(p, static_cast<nfds_t>(n), static_cast<int>(std::max(0L, wait_ms)));
  if (r <= 0) return;  // time passed, or a signal came
  long now = now_ms();
  if (wake >= 0 && p[wake].revents) feed_wake_pipe();
  if (line_in >= 0 && p[line_in].revents) read_line(now);
  if (console_in >= 0 && p[console_in].revents && k.console.on()) read_console(now);
}

// The terminal's answers that come after the first screen: taken until the
// last has come or the bound has passed; then what they change is sent (a
// UTF-8 terminal gets the screen drawn again, in UTF-8; REP goes out from
// then on), and every later answer is dropped.
void settle_late(long now) {
  Kit& k = kit();
  if (!k.late) return;
  while (k.keys.has_report()) k.late_answers.take(k.keys.next_report());
  if (!k.late_answers.done() && now < k.late_until && k.end_code < 0) return;
  k.late = false;
  k.keys.collect_reports(false);
  if (!k.late_answers.found().answered) return;  // it never answered: as the call began
  TermSummary t = decide_terminal(k.late_answers.found());
  t.how = "the terminal's late answer";
  if (t.charset != k.terminal.charset) {
    // A CP437 byte that is a UTF-8 lead byte may have left the terminal
    // waiting for the rest of a character, across controls and ASCII (as
    // libvterm does): three continuation bytes at the start of the row end
    // any such wait, and what they show goes with the screen, drawn again
    // whole.
    k.line->queue("\r\x80\x80\x80\r");
    k.caller.set_charset(t.charset);
  }
  k.caller.set_repeat(t.repeat);
  k.terminal = t;
  std::snprintf(od_control.user_terminal, sizeof od_control.user_terminal, "%s", describe(t).c_str());
  post_notice("the caller's terminal answered after the first screen: " + describe(t));
}

}  // namespace

void step(long wait_ms) {
  Kit& k = kit();
  check_signals();
  long now = now_ms();
  k.keys.tick(now);
  apply_rules(now);
  flush();
  long wait = k.rules.wait_hint(now, std::min(wait_ms, kTick));
  if (k.late) wait = std::min(wait, std::max(0L, k.late_until - now));  // the answers' bound
  long hint = k.keys.wait_hint(now);
  if (hint >= 0) wait = std::min(wait, hint);
  wait_and_read(wait);
  now = now_ms();
  k.keys.tick(now);
  settle_late(now);
  drain(now);
  check_signals();
  apply_rules(now);
}

void flush() {
  collect_notices();
  encode();
  drain(now_ms());
  update_console();
}

void end_if_requested() {
  Kit& k = kit();
  if (k.end_code >= 0) end_call(k.end_code, k.end_hang_up);
}

Key wait_key() {
  Kit& k = kit();
  step(0);  // even with keys typed ahead: the line gets what it can take, the rules hold
  for (;;) {
    end_if_requested();
    if (k.keys.has_key()) {
      k.rules.key(now_ms());
      clear_notice();
      return k.keys.next_key();
    }
    if (k.line_gone) end_call(OD_EXIT_CARRIER_LOST);
    step(kTick);
  }
}

}  // namespace odk

using namespace odk;

void od_sleep(unsigned long ms) {
  if (!od_pause(ms)) end_if_requested();
}

bool od_pause(unsigned long ms) {
  Kit& k = kit();
  long until = now_ms() + static_cast<long>(ms);
  long now = now_ms();
  // A line that has gone counts too: keys read before it went are still
  // taken by the waits for the caller, but no work waits for a caller who
  // has gone.
  do {
    if (k.end_code >= 0 || k.line_gone) return false;
    step(std::max(0L, until - now));
    now = now_ms();
  } while (now < until);
  return k.end_code < 0 && !k.line_gone;
}

int od_signal_exit() {
  check_signals();
  return kit().end_code;
}
