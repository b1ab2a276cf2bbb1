#include "doorkit/kit.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "doorkit/doorkit.h"
#include "doorkit/notices.h"

od_control_t od_control;

namespace odk {
namespace {

Kit* g_kit = nullptr;

// Signals: the handler notes the signal and wakes the loop through a pipe,
// so that one arriving just before the loop waits is never missed.
volatile std::sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};

constexpr long kTick = 1000;       // the status line and the clock move once a second
constexpr int kReadsPerStep = 16;  // reads of 256 bytes a pass at the most

void on_signal(int sig) {
  g_signal = sig;
  if (g_wake[1] >= 0) {
    int saved = errno;
    char b = 1;
    (void)!write(g_wake[1], &b, 1);
    errno = saved;
  }
}

void check_signals() {
  int sig = g_signal;
  if (sig == 0) return;
  g_signal = 0;
  request_end(sig == SIGHUP ? kExitCarrierLost : kExitSysop);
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
    request_end(kExitCarrierLost);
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
  if (v.end_code >= 0) request_end(v.end_code);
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
  if (k.line && !k.line_gone) line_in = add(k.line->in_fd(), POLLIN);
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

}  // namespace

// Queues what the caller's terminal lacks, once what it was sent before has
// gone: the renderer encodes the difference from what it was sent.
void encode() {
  Kit& k = kit();
  if (!k.line || k.line->queued() > 0) return;
  if (k.ansi) {
    if (k.probing) return;
    k.line->queue(k.caller.update(k.screen));
  } else {
    k.line->queue(k.plain);
    k.plain.clear();
  }
}

Kit& kit() {
  if (!g_kit) g_kit = new Kit();
  return *g_kit;
}

void reset_kit() {
  delete g_kit;
  g_kit = nullptr;
  g_signal = 0;
  reset_notices();
}

long now_ms() {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void step(long wait_ms) {
  Kit& k = kit();
  check_signals();
  long now = now_ms();
  k.keys.tick(now);
  apply_rules(now);
  flush();
  long wait = k.rules.wait_hint(now, std::min(wait_ms, kTick));
  long hint = k.keys.wait_hint(now);
  if (hint >= 0) wait = std::min(wait, hint);
  wait_and_read(wait);
  now = now_ms();
  k.keys.tick(now);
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

void request_end(int code, bool hang_up) {
  Kit& k = kit();
  if (k.end_code >= 0) return;  // the first reason is the one
  k.end_code = code;
  k.end_hang_up = hang_up;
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
    if (k.line_gone) end_call(kExitCarrierLost);
    step(kTick);
  }
}

void start_on_fds(int in_fd, int out_fd, bool ansi, Charset charset) {
  Kit& k = kit();
  k.line = make_fd_line(in_fd, out_fd);
  k.ansi = ansi;
  k.caller.set_charset(charset);
  od_control.user_ansi = ansi ? 1 : 0;
  k.rules.key(now_ms());
  k.started = true;
}

namespace startup {

void install_signals() {
  if (g_wake[0] < 0 && pipe(g_wake) == 0) {
    for (int fd : g_wake) {
      fcntl(fd, F_SETFL, O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting poll() returns and the flag is seen
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a closed line shows as a failed write
}

TermSummary probe_terminal(long bps) {
  Kit& k = kit();
  k.line->queue(probe_request());
  k.probing = true;
  k.keys.collect_reports(true);
  ProbeAnswers answers;
  long until = now_ms() + probe_wait_ms(bps);
  for (;;) {
    while (k.keys.has_report()) answers.take(k.keys.next_report());
    long left = until - now_ms();
    if (answers.done() || left <= 0 || k.end_code >= 0 || k.line_gone) break;
    step(left);
  }
  // From here on every answer is dropped, a late one too.
  k.keys.collect_reports(false);
  k.probing = false;
  k.rules.key(now_ms());  // the caller's time without a key starts now
  return decide_terminal(answers.found());
}

void raw_mode() {
  Kit& k = kit();
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &k.saved_tty) != 0) return;
  termios raw = k.saved_tty;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) k.tty_fd = STDIN_FILENO;
}

}  // namespace startup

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
