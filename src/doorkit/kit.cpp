#include "doorkit/kit.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "doorkit/colour.h"
#include "doorkit/doorkit.h"
#include "doorkit/notices.h"
#include "doorkit/sysoptext.h"

od_control_t od_control;

namespace odk {
namespace {

Kit* g_kit = nullptr;

// Signals: the handler notes the signal and wakes the loop through a pipe,
// so that one arriving just before the loop waits is never missed.
volatile std::sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};

constexpr std::size_t kMaxPlain = 64 * 1024;  // plain text past this, not yet sent, is dropped
constexpr long kSysopTimeStep = 5 * kMinute;  // what Ctrl-A and Ctrl-R add and take
constexpr long kTick = 1000;                  // the status line and the clock move once a second
// The end of a call: its last bytes may take this long while the line keeps
// taking them, and no longer than kGraceMost in all.
constexpr long kGraceIdle = 500;
constexpr long kGraceMost = 10 * 1000;
constexpr int kReadsPerStep = 16;  // reads of 256 bytes a pass at the most

// The sysop's keys.
constexpr std::uint8_t kCtrlA = 0x01, kCtrlE = 0x05, kCtrlK = 0x0B, kCtrlR = 0x12;

constexpr Attr kNoticeAttr = 0x0C;  // bright red
constexpr int kNoticeRow = 23;      // 0-based: screen row 24, below anything the door draws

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

void restore_terminal() {
  Kit& k = kit();
  if (k.tty_fd >= 0) {
    tcsetattr(k.tty_fd, TCSANOW, &k.saved_tty);  // not TCSADRAIN: a stalled terminal never drains
    k.tty_fd = -1;
  }
}

std::string program_name() { return od_control.od_prog_name[0] ? od_control.od_prog_name : "door"; }

std::string status_line() {
  Kit& k = kit();
  std::string s = " ";
  s += od_control.user_name;
  if (od_control.od_node > 0) s += "  Node " + std::to_string(od_control.od_node);
  if (k.rules.deadline >= 0) {
    long left = std::max(0L, k.rules.deadline - now_ms());
    s += "  " + std::to_string((left + kMinute - 1) / kMinute) + " min left";
  }
  s += "  ^E end  ^K hang up  ^A/^R +/-5 min";
  return s;
}

void clear_notice() {
  Kit& k = kit();
  if (!k.notice_shown) return;
  k.screen.restore(k.notice_under);
  k.notice_shown = false;
}

// Queues what the caller's terminal lacks, once what it was sent before has
// gone: the renderer encodes the difference from what it was sent.
void encode() {
  Kit& k = kit();
  if (!k.line || k.line->queued() > 0) return;
  if (k.ansi) {
    k.line->queue(k.caller.update(k.screen));
  } else {
    k.line->queue(k.plain);
    k.plain.clear();
  }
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
    if (key.type == KeyType::Char) {
      switch (key.ch) {
        case kCtrlE:  // end the call, back to the BBS
          if (k.end_code < 0) show_notice("The sysop has ended your visit. Back to the BBS...");
          request_end(kExitSysop);
          continue;
        case kCtrlK:  // hang up
          if (k.end_code < 0) show_notice("The sysop is hanging up. Goodbye!");
          request_end(kExitSysop, true);
          continue;
        case kCtrlA:  // more time
          if (k.rules.deadline >= 0) k.rules.deadline += kSysopTimeStep;
          continue;
        case kCtrlR:  // less time
          if (k.rules.deadline >= 0) k.rules.deadline = std::max(now, k.rules.deadline - kSysopTimeStep);
          continue;
        default: break;
      }
    }
    k.keys.push_key(key);
  }
}

void apply_rules(long now) {
  Kit& k = kit();
  if (k.end_code >= 0) return;  // ending already: no more warnings
  Verdict v = k.rules.check(now);
  if (v.notice) show_notice(v.notice);
  if (v.end_code >= 0) request_end(v.end_code);
}

void update_console() {
  Kit& k = kit();
  if (k.console.on() && !k.console.update(k.screen, status_line())) k.console.stop();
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

Kit& kit() {
  if (!g_kit) g_kit = new Kit();
  return *g_kit;
}

void reset_kit() {
  delete g_kit;
  g_kit = nullptr;
  g_signal = 0;
}

long now_ms() {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void fail_start(const std::string& why) {
  Kit& k = kit();
  if (k.line) k.line->restore(false);  // its descriptors' flags, as they came
  restore_terminal();
  release_notices(k.stdout_fd);
  k.stdout_fd = -1;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program_name().c_str(), why.c_str());
  std::exit(kExitStartFailed);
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

void end_call(int code, bool hang_up) {
  Kit& k = kit();
  if (k.ending) {  // ended again while ending: no more grace
    restore_terminal();
    std::exit(code);
  }
  k.ending = true;
  if (k.started && od_control.od_call_ending) od_control.od_call_ending();
  bool unsent = k.line && k.line->queued() > 0;
  if (k.line && code != kExitCarrierLost && k.started) {
    // The last screen, then the bytes that leave the terminal as the BBS
    // wants it, each after what went before has gone.
    std::string tail;
    if (k.mode == CallMode::Local)
      tail = k.ansi ? park(k.screen, k.screen.row()) : "\r\n";
    else if (k.ansi)
      tail = "\x1b[0m";
    long start = now_ms(), last_progress = start;
    bool tail_queued = false;
    for (;;) {
      long now = now_ms();
      if (k.line->queued() == 0) {
        encode();
        if (k.line->queued() == 0 && !tail_queued) {
          k.line->queue(tail);
          tail_queued = true;
        }
        if (k.line->queued() == 0) break;
      }
      std::size_t before = k.line->queued();
      if (k.line->drain() < 0) break;
      if (k.line->queued() < before) last_progress = now;
      if (k.line->queued() > 0 && (now - last_progress >= kGraceIdle || now - start >= kGraceMost)) {
        unsent = true;
        break;
      }
      if (k.line->queued() > 0) {
        pollfd p{k.line->out_fd(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min(kGraceIdle - (now - last_progress), kGraceMost - (now - start))));
      }
    }
    if (hang_up) k.line->hang_up();
  }
  if (k.line) k.line->restore(unsent);
  if (k.console.on()) k.console.update(k.screen, status_line());  // the last screen there too
  k.console.finish(k.screen);
  restore_terminal();
  release_notices(k.stdout_fd);
  k.stdout_fd = -1;
  std::exit(code);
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

void show_notice(const std::string& text) {
  Kit& k = kit();
  if (!k.ansi) {
    k.plain += "\r\n" + text + "\r\n";
    return;
  }
  Screen& s = k.screen;
  if (!k.notice_shown) k.notice_under = s.save(kNoticeRow, 0, 1, kCols);
  k.notice_shown = true;
  int row = s.row(), col = s.col();
  Attr attr = s.attr();
  s.set_cursor(kNoticeRow, 0);
  s.clear_eol();
  s.set_attr(kNoticeAttr);
  s.put(text.data(), std::min<std::size_t>(text.size(), kCols - 1));
  s.set_cursor(row, col);
  s.set_attr(attr);
}

void put_bytes(const char* bytes, std::size_t n) {
  Kit& k = kit();
  k.screen.put(bytes, n);
  if (k.ansi) return;
  for (std::size_t i = 0; i < n && k.plain.size() < kMaxPlain; ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b == '\n' || b == '\r' || b == '\b' || b == '\t' || b == '\a')
      k.plain += static_cast<char>(b);
    else
      append_glyph(k.plain, b, k.caller.charset());
  }
}

void set_colour(Attr attr) { kit().screen.set_attr(attr); }

void print_formatted(const char* format, const char* const* args, int count) {
  std::string out;
  int next = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == '%')
      out += '%';
    else if (next < count && args[next])
      out += args[next++];
  }
  split_colour_codes(
      out, [](std::string_view text) { put_bytes(text.data(), text.size()); }, [](Attr a) { set_colour(a); });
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

void od_repeat(char value, unsigned char times) {
  std::string run(times, value);
  put_bytes(run.data(), run.size());
}

void od_clr_scr() {
  Kit& k = kit();
  k.screen.clear();
  if (!k.ansi) k.plain += '\f';  // form feed: the plain terminal's clear screen
}

bool od_log_write(std::initializer_list<const char*> fields) {
  if (!od_control.od_logfile_name[0]) return false;
  std::vector<std::string> texts;
  for (const char* f : fields) texts.emplace_back(f ? f : "");
  return append_log(od_control.od_logfile_name, texts);
}

void od_log_field(char* dst, std::size_t size, const char* field) {
  if (size == 0) return;
  std::string text = from_log(field);
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

std::size_t od_sysop_text(char* dst, std::size_t size, const char* text) {
  if (size == 0) return 0;
  bool utf8 = locale_is_utf8();
  std::string shown = sysop_text(text, utf8, TextUse::Listing);
  shown.resize(whole_prefix(shown, size - 1, utf8));
  std::memcpy(dst, shown.data(), shown.size());
  dst[shown.size()] = '\0';
  return text_columns(shown, utf8);
}

int od_notices_begin() {
  int real = capture_notices();
  route_notices(NoticeRoute::Stderr, od_control.od_logfile_name);
  set_notice_caller(std::to_string(od_control.od_node), od_control.user_name);
  return real;
}

void od_notices_end(int stdout_fd) { release_notices(stdout_fd); }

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

void od_clr_line() { kit().screen.clear_eol(); }

void od_set_cursor(int row, int col) { kit().screen.set_cursor(row - 1, col - 1); }
