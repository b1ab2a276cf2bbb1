#include "kit.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "colour.h"
#include "doorkit.h"

od_control_t od_control;

namespace odk {
namespace {

Kit* g_kit = nullptr;

// Set by the signal handlers, acted on at the next kit call.
volatile std::sig_atomic_t g_signal = 0;

// Plain-text output is sent once this much has gathered, or at a flush point.
constexpr std::size_t kPlainBufferSize = 4096;
constexpr std::size_t kMaxHeldNotices = 4096;
constexpr long kMinute = 60 * 1000;
constexpr long kSysopTimeStep = 5 * kMinute;  // what Ctrl-A and Ctrl-R add and take

constexpr Attr kNoticeAttr = 0x0C;  // bright red
constexpr Attr kStatusAttr = 0x70;  // black on grey
constexpr int kNoticeRow = 23;      // 0-based: screen row 24, below anything the door draws
constexpr int kStatusRow = 24;      // the console's status line

void on_signal(int sig) { g_signal = sig; }

void check_signals() {
  int sig = g_signal;
  if (sig == 0) return;
  g_signal = 0;
  end_call(sig == SIGHUP ? kExitCarrierLost : kExitSysop);
}

void restore_terminal() {
  Kit& k = kit();
  if (k.tty_fd >= 0) {
    tcsetattr(k.tty_fd, TCSADRAIN, &k.saved_tty);
    k.tty_fd = -1;
  }
}

void collect_notices() {
  Kit& k = kit();
  std::fflush(stdout);
  if (k.notices_pipe < 0) return;
  char buf[512];
  ssize_t n;
  while ((n = read(k.notices_pipe, buf, sizeof buf)) > 0) {
    std::size_t room = kMaxHeldNotices - std::min(kMaxHeldNotices, k.held_notices.size());
    k.held_notices.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
}

// Gives standard output back and shows the notices held during the call.
void release_standard_output() {
  Kit& k = kit();
  collect_notices();
  if (k.console_fd < 0) return;
  dup2(k.console_fd, STDOUT_FILENO);
  close(k.console_fd);
  k.console_fd = -1;
  if (k.notices_pipe >= 0) {
    close(k.notices_pipe);
    k.notices_pipe = -1;
  }
  if (!k.held_notices.empty()) {
    std::fputs(k.held_notices.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
}

// Sends bytes to the caller; a line that is gone ends the call, unless it
// is ending already.
void send(const std::string& bytes) {
  Kit& k = kit();
  if (bytes.empty() || !k.line) return;
  if (!k.line->write_all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) &&
      !k.ending)
    end_call(kExitCarrierLost);
}

std::string program_name() {
  return od_control.od_prog_name[0] ? od_control.od_prog_name : "kvxwall";
}

std::string status_line() {
  Kit& k = kit();
  std::string s = " ";
  s += od_control.user_name;
  if (od_control.od_node > 0) s += "  Node " + std::to_string(od_control.od_node);
  if (k.deadline >= 0) {
    long left = std::max(0L, k.deadline - now_ms());
    s += "  " + std::to_string((left + kMinute - 1) / kMinute) + " min left";
  }
  s += "  ^E end  ^K hang up  ^A/^R +/-5 min";
  if (s.size() > kCols - 1) s.resize(kCols - 1);
  return s;
}

// The sysop's console: the caller's screen with the status line below it.
void update_console() {
  Kit& k = kit();
  if (!k.console) return;
  Screen view = k.screen;
  view.meter = nullptr;
  view.set_cursor(kStatusRow, 0);
  view.set_attr(kStatusAttr);
  k.console_status = status_line();
  view.put(k.console_status.data(), k.console_status.size());
  while (view.col() < kCols - 1) view.put(' ');
  view.set_cursor(k.screen.row(), k.screen.col());
  view.set_attr(k.screen.attr());
  std::string bytes = k.console_view.update(view);
  if (!write_fd(k.console_fd, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
    k.console = false;  // the sysop's terminal is gone; the call goes on
}

void clear_notice() {
  Kit& k = kit();
  if (!k.notice_shown) return;
  k.screen.restore(k.notice_under);
  k.notice_shown = false;
}

// The time limit and inactivity: warns, or ends the call.
void check_clock(long now) {
  Kit& k = kit();
  if (k.deadline >= 0) {
    long left = k.deadline - now;
    if (left <= 0) {
      show_notice("Your time is up. Back to the BBS...");
      end_call(kExitTimeUp);
    }
    int mark = left <= kMinute ? 1 : left <= 5 * kMinute ? 5 : 0;
    if (mark != 0 && mark != k.time_warned) {
      k.time_warned = mark;
      show_notice(mark == 1 ? "Only one minute left in this call!" : "Only five minutes left in this call!");
      flush();
    } else if (mark == 0) {
      k.time_warned = 0;  // the sysop gave more time
    }
  }
  if (k.inactivity > 0) {
    long idle = now - k.last_key;
    if (idle >= k.inactivity) {
      show_notice("No key for too long: the call ends here.");
      end_call(kExitInactive);
    }
    long warn_at = k.inactivity > 2 * kMinute ? k.inactivity - kMinute : k.inactivity / 2;
    if (idle >= warn_at && !k.idle_warned) {
      k.idle_warned = true;
      show_notice("Are you still there? Press a key, or the call ends soon.");
      flush();
    }
  }
}

// Keys from the sysop's keyboard: the sysop keys act, the rest are the caller's.
void take_console_keys() {
  Kit& k = kit();
  while (k.console_keys.has_key()) {
    Key key = k.console_keys.next_key();
    if (key.type == KeyType::Char) {
      switch (key.ch) {
        case 0x05:  // Ctrl-E: end the call, back to the BBS
          show_notice("The sysop has ended your visit. Back to the BBS...");
          end_call(kExitSysop);
        case 0x0B:  // Ctrl-K: hang up
          show_notice("The sysop is hanging up. Goodbye!");
          end_call(kExitSysop, true);
        case 0x01:  // Ctrl-A: more time
          if (k.deadline >= 0) k.deadline += kSysopTimeStep;
          continue;
        case 0x12:  // Ctrl-R: less time
          if (k.deadline >= 0) k.deadline = std::max(now_ms(), k.deadline - kSysopTimeStep);
          continue;
        default:
          break;
      }
    }
    k.keys.push_key(key);
  }
}

// After the call, a terminal the sysop goes on using gets its cursor below
// everything shown, in the default colour, so the shell's prompt lands there.
std::string park(const Screen& s, int last_row) {
  auto blank = [&s](int r) {
    for (int c = 0; c < kCols; ++c)
      if (s.at(r, c).ch != ' ' && s.at(r, c).ch != 0) return false;
    return true;
  };
  for (int r = kRows - 1; r > last_row; --r)
    if (!blank(r)) {
      last_row = r;
      break;
    }
  std::string out = "\x1b[0m\x1b[" + std::to_string(std::min(last_row + 2, kRows)) + ";1H";
  if (last_row == kRows - 1) out += "\r\n";
  return out;
}

void feed(KeyDecoder& d, const std::uint8_t* buf, int n) {
  long now = now_ms();
  for (int i = 0; i < n; ++i) d.feed(buf[i], now);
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
  return static_cast<long>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void fail_start(const std::string& why) {
  restore_terminal();
  release_standard_output();
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program_name().c_str(), why.c_str());
  std::exit(kExitStartFailed);
}

void end_call(int code, bool hang_up) {
  Kit& k = kit();
  k.ending = true;
  if (code != kExitCarrierLost && k.started) {
    flush();
    if (k.mode == CallMode::Local && k.ansi) send(park(k.screen, k.screen.row()));
    else if (k.mode == CallMode::Local) send("\r\n");
    else if (k.ansi) send("\x1b[0m");
    if (hang_up && k.line) k.line->hang_up();
  }
  if (k.line) k.line->restore();
  if (k.console) {
    std::string tail = park(k.screen, kStatusRow);
    write_fd(k.console_fd, reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());
  }
  restore_terminal();
  release_standard_output();
  std::exit(code);
}

void start_on_fds(int in_fd, int out_fd, bool ansi, Charset charset) {
  Kit& k = kit();
  k.line = make_fd_line(in_fd, out_fd);
  k.ansi = ansi;
  k.caller.set_charset(charset);
  od_control.user_ansi = ansi ? 1 : 0;
  k.last_key = now_ms();
  k.started = true;
}

void flush() {
  Kit& k = kit();
  collect_notices();
  if (!k.line) return;
  if (k.ansi) {
    send(k.caller.update(k.screen));
  } else {
    std::string out;
    out.swap(k.plain);
    send(out);
  }
  update_console();
}

Key wait_key() {
  Kit& k = kit();
  flush();
  for (;;) {
    if (k.keys.has_key()) {
      k.last_key = now_ms();
      k.idle_warned = false;
      clear_notice();
      return k.keys.next_key();
    }
    if (k.line_gone) end_call(kExitCarrierLost);
    check_signals();
    long now = now_ms();
    k.keys.tick(now);
    k.console_keys.tick(now);
    take_console_keys();
    if (k.keys.has_key()) continue;
    check_clock(now);
    if (k.console && status_line() != k.console_status) update_console();

    long timeout = 1000;  // the clock and the status line tick once a second
    for (long hint : {k.keys.wait_hint(now), k.console_keys.wait_hint(now)})
      if (hint >= 0) timeout = std::min(timeout, hint);
    pollfd p[2] = {{k.line->poll_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int r = ::poll(p, k.console ? 2 : 1, static_cast<int>(timeout));
    if (r <= 0) continue;  // time passed, or a signal came
    std::uint8_t buf[256];
    if (p[0].revents) {
      // Everything that has arrived; a line that is gone ends the call.
      for (int reads = 0; reads < 16; ++reads) {
        int n = k.line->read(buf, sizeof buf, 0);
        if (n < 0) {
          k.line_gone = true;
          k.keys.tick(now_ms() + KeyDecoder::kEscapeTimeoutMs);  // a last lone Escape is a key
          break;
        }
        if (n == 0) break;
        feed(k.keys, buf, n);
      }
    }
    if (k.console && p[1].revents) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) feed(k.console_keys, buf, static_cast<int>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN)) k.console = false;
    }
  }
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
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b == '\n' || b == '\r' || b == '\b' || b == '\t' || b == '\a') k.plain += static_cast<char>(b);
    else append_glyph(k.plain, b, k.caller.charset());
  }
  if (k.plain.size() >= kPlainBufferSize) flush();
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
    if (*p == '%') out += '%';
    else if (next < count && args[next]) out += args[next++];
  }
  split_colour_codes(
      out, [](std::string_view text) { put_bytes(text.data(), text.size()); },
      [](Attr a) { set_colour(a); });
}

namespace startup {

void install_signals() {
  struct sigaction sa{};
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

// Notices the door writes on standard output are for the sysop. When that is
// the caller's line or the sysop's mirror they must not land on the screen:
// they go to standard error, or wait until the call is over.
void take_standard_output(bool hold) {
  Kit& k = kit();
  std::fflush(stdout);
  k.console_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (k.console_fd < 0) fail_start("cannot duplicate standard output");
  if (hold) {
    int p[2];
    if (pipe(p) != 0) fail_start("cannot make a pipe for console notices");
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    fcntl(p[1], F_SETFL, O_NONBLOCK);  // a flood of notices is cut, never blocks
    fcntl(p[0], F_SETFD, FD_CLOEXEC);
    dup2(p[1], STDOUT_FILENO);
    close(p[1]);
    k.notices_pipe = p[0];
  } else {
    dup2(STDERR_FILENO, STDOUT_FILENO);
  }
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

void od_clr_line() { kit().screen.clear_eol(); }

void od_set_cursor(int row, int col) { kit().screen.set_cursor(row - 1, col - 1); }
