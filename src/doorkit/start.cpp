#include "doorkit/start.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorkit/control.h"
#include "doorkit/ending.h"
#include "doorkit/kit.h"
#include "doorkit/loop.h"
#include "doorkit/notices.h"
#include "doorkit/rawmode.h"
#include "doorkit/serial.h"
#include "doorkit/socket.h"
#include "doorkit/sysoptext.h"

namespace odk {
namespace {

// The handler notes the signal and wakes the loop through a pipe, so that
// one arriving just before the loop waits is never missed.
void on_signal(int sig) {
  g_signal = sig;
  if (g_wake[1] >= 0) {
    int saved = errno;
    char b = 1;
    (void)!write(g_wake[1], &b, 1);
    errno = saved;
  }
}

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

// Asks a remote ANSI caller's terminal what it is (one batch of queries,
// a short wait for the last answer): the charset and REP the call is to
// use. Answers still to come are taken as the call goes on, until the
// longer bound (see settle_late). Keys typed meanwhile stay typed.
TermSummary probe_terminal(long bps) {
  Kit& k = kit();
  k.line->queue(probe_request());
  k.probing = true;
  k.keys.collect_reports(true);
  ProbeAnswers answers;
  long start = now_ms(), first = start + probe_first_ms(bps);
  for (;;) {
    while (k.keys.has_report()) answers.take(k.keys.next_report());
    // A terminal that has begun to answer is waited for, within the
    // longer bound: the first screen goes out in its charset.
    if (answers.found().answered) first = start + probe_wait_ms(bps);
    long left = first - now_ms();
    if (answers.done() || left <= 0 || k.end_code >= 0 || k.line_gone) break;
    step(left);
  }
  k.probing = false;
  k.rules.key(now_ms());  // the caller's time without a key starts now
  if (answers.done() || k.end_code >= 0 || k.line_gone) {
    k.keys.collect_reports(false);  // from here on every answer is dropped, a late one too
  } else {
    k.late = true;
    k.late_until = start + probe_wait_ms(bps);
    k.late_answers = answers;
  }
  return decide_terminal(answers.found());
}

// The caller's name keeps no control characters (a backspace, a tab or an
// escape would move the cursor wherever the name is shown); the rest stays
// as the drop file or the command line gives it.
void copy_name(const std::string& name) {
  std::string clean;
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) clean += c;
  }
  std::snprintf(od_control.user_name, sizeof od_control.user_name, "%s", clean.c_str());
}

std::string login_name() {
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  if (const char* user = std::getenv("USER")) return user;
  return "Sysop";
}

// Standard error reaches the sysop: it is open, it is not the caller's line
// and it is not the null device.
bool stderr_is_the_sysops(int line_in, int line_out) {
  struct stat st, null;
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  if (stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev) return false;
  return !same_file(STDERR_FILENO, line_in, line_out);
}

// A caller is there on standard input: a terminal or a socket, not a
// closed or redirected descriptor.
bool stdin_is_live() { return isatty(STDIN_FILENO) || is_socket(STDIN_FILENO); }

// Which line the caller is on. A switch on the command line wins; else a
// DOOR32.SYS handle, when it is an open descriptor of the right kind; else
// standard input and output.
CallMode decide(const Options& o, const DropInfo* drop, int& handle) {
  if (o.mode != CallMode::None) {
    handle = o.handle;
    return o.mode;
  }
  if (!drop) fail_start("say how the caller is connected: -dropfile PATH, or -local (see -help)");
  if (drop->format == "DOOR32.SYS" && drop->link == DropInfo::Link::Socket) {
    if (is_socket(drop->handle)) {
      handle = drop->handle;
      return CallMode::Handle;
    }
    if (stdin_is_live()) return CallMode::Stdio;  // the handle was a placeholder
    fail_start(drop->path + " names socket " + std::to_string(drop->handle) +
               ", which is not an open socket, and standard input is neither a terminal nor a socket");
  }
  if (drop->format == "DOOR32.SYS" && drop->link == DropInfo::Link::Serial) {
    if (drop->handle >= 0 && isatty(drop->handle)) {
      handle = drop->handle;
      return CallMode::Serial;
    }
    if (stdin_is_live()) return CallMode::Stdio;
    fail_start(drop->path + " names comm handle " + std::to_string(drop->handle) +
               ", which is not an open serial line, and standard input is neither a terminal nor a socket");
  }
  return CallMode::Stdio;  // local, or a line the BBS relays on standard input and output
}

}  // namespace
}  // namespace odk

using namespace odk;

void od_parse_cmd_line(int argc, char* argv[]) {
  std::string program = argc > 0 && argv[0] ? argv[0] : "door";
  program = program.substr(program.find_last_of('/') + 1);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ParseResult r = parse_options(args);
  if (!r.error.empty()) fail_start(r.error + " (try -help)");
  if (r.options.help) {
    std::printf("%s %s\n%s\n\n%s", od_control.od_prog_name, od_control.od_prog_version, od_control.od_prog_copyright,
                options_help(program, od_control.od_help_options).c_str());
    std::exit(OD_EXIT_NORMAL);
  }
  kit().options = r.options;
}

namespace odk {
namespace {

// The drop file, when the command line names one; false when there is none.
bool read_dropfile(const Options& o, DropInfo& drop) {
  if (o.dropfile.empty()) return false;
  DropResult d = load_dropfile(o.dropfile, o.node);
  if (!d.error.empty()) fail_start(d.error);
  drop = d.info;
  return true;
}

// The caller's line, of the kind `k.mode` says. True for a remote caller
// (a line of its own, not the door's standard input and output).
bool open_line(Kit& k, const Options& o, int handle) {
  std::string error;
  switch (k.mode) {
    case CallMode::Local:
    case CallMode::Stdio: k.line = make_fd_line(STDIN_FILENO, k.stdout_fd); return false;
    case CallMode::Handle:
      if (!is_socket(handle)) fail_start("descriptor " + std::to_string(handle) + " is not an open socket");
      k.line = make_socket_line(handle, o.raw);
      return true;
    case CallMode::Connect: {
      int fd = connect_to(o.connect, error);
      if (fd < 0) fail_start(error);
      k.line = make_socket_line(fd, true);
      return true;
    }
    case CallMode::Serial: {
      long bps = o.bps > 0 ? o.bps : 0;
      k.line = o.port.empty() ? make_serial_line(handle, bps, error) : open_serial(o.port, bps, error);
      if (!k.line) fail_start(error);
      return true;
    }
    case CallMode::None: break;
  }
  return false;
}

// The terminal on standard input is the door's own to take for the
// sysop's console: it is the door's controlling terminal, the door is in
// its foreground process group (not a BBS's background child, not behind
// the sysop's shell), and no other door has taken it (a lock on the
// terminal, held by a descriptor of the door's own for the whole call).
bool own_terminal(Kit& k) {
  pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground < 0 || foreground != getpgrp()) return false;
  const char* name = ttyname(STDIN_FILENO);
  int fd = name ? open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another door's console
    close(fd);
    return false;
  }
  k.console_lock = fd;
  return true;
}

// The sysop's side: the console for a remote caller when the door has a
// terminal of its own, raw mode, and where the notices are shown (they go
// to the door's log always): on the sysop's own terminal once the call is
// over; else on standard error, unless that is the caller's line too (a BBS
// that runs the door on one pseudo-terminal, or an inetd-style socket).
void start_sysop_side(Kit& k, bool remote) {
  bool console = remote && isatty(STDIN_FILENO) && isatty(k.stdout_fd) && own_terminal(k);
  if (console) k.console.start(STDIN_FILENO, k.stdout_fd, locale_is_utf8() ? Charset::Utf8 : Charset::Cp437);
  if (k.mode == CallMode::Local || k.mode == CallMode::Stdio || console) raw_mode();
  NoticeRoute route = NoticeRoute::Stderr;
  if (k.mode == CallMode::Local || console)
    route = NoticeRoute::Hold;
  else if (!stderr_is_the_sysops(k.line->in_fd(), k.line->out_fd()))
    route = NoticeRoute::None;
  route_notices(route);
}

// Who the caller is, and what the call's rules are.
void take_caller(Kit& k, const Options& o, const DropInfo* drop) {
  if (!o.name.empty())
    copy_name(o.name);
  else if (drop)
    copy_name(drop->name);
  else
    copy_name(login_name());
  k.ansi = drop ? drop->ansi : true;
  od_control.user_ansi = k.ansi ? 1 : 0;
  od_control.od_node = o.node > 0 ? o.node : drop ? drop->node : 0;

  long now = now_ms();
  k.rules.key(now);
  k.rules.inactivity = o.inactivity * 1000;
  if (o.minutes > 0)
    k.rules.deadline = now + std::lround(o.minutes * 60000.0);
  else if (drop && drop->seconds_left >= 0)
    k.rules.deadline = now + drop->seconds_left * 1000;
}

// The caller's charset: the sysop's word (-utf8, -cp437), the locale for a
// local call, else the terminal's own answer on an ANSI call. A plain-text
// call is never sent an escape sequence, so its terminal is not asked;
// nor is it when the call is to read nothing of the caller's line.
void choose_charset(Kit& k, const Options& o, long bps) {
  TermSummary& t = k.terminal;
  if (o.utf8 || o.cp437) {
    t.charset = o.utf8 ? Charset::Utf8 : Charset::Cp437;
    t.how = o.utf8 ? "-utf8" : "-cp437";
    t.detail = "not asked";
  } else if (k.mode == CallMode::Local) {
    t.charset = locale_is_utf8() ? Charset::Utf8 : Charset::Cp437;
    t.how = "the locale";
    t.detail = "local";
  } else if (!k.ansi) {
    t.how = "plain text";
    t.detail = "not asked";
  } else if (od_control.od_leave_input) {  // its answers would be keys for the BBS
    t.how = "the caller's input left unread";
    t.detail = "not asked";
  } else {
    t = probe_terminal(bps);
  }
  k.caller.set_charset(t.charset);
  k.caller.set_repeat(t.repeat);
  std::snprintf(od_control.user_terminal, sizeof od_control.user_terminal, "%s", describe(t).c_str());
}

}  // namespace
}  // namespace odk

void od_init() {
  Kit& k = kit();
  k.starting = true;
  const Options& o = k.options;
  DropInfo drop;
  bool have_drop = read_dropfile(o, drop);
  int handle = -1;
  k.mode = decide(o, have_drop ? &drop : nullptr, handle);
  install_signals();
  if (k.mode == CallMode::Local && (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)))
    fail_start("-local needs a terminal on standard input and output");
  k.stdout_fd = capture_notices();
  if (k.stdout_fd < 0) fail_start("cannot duplicate standard output");
  bool remote = open_line(k, o, handle);
  start_sysop_side(k, remote);
  take_caller(k, o, have_drop ? &drop : nullptr);
  choose_charset(k, o, o.bps > 0 ? o.bps : have_drop ? drop.bps : 0);
  k.starting = false;
  k.started = true;
}

namespace odk {

void start_on_fds(int in_fd, int out_fd, bool ansi, Charset charset) {
  Kit& k = kit();
  k.line = make_fd_line(in_fd, out_fd);
  k.ansi = ansi;
  k.caller.set_charset(charset);
  od_control.user_ansi = ansi ? 1 : 0;
  k.rules.key(now_ms());
  k.started = true;
}

}  // namespace odk

void od_interrupt_after(long ms) {
  static bool ready = false;
  if (!ready) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};  // only to cut the wait short
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the alarm ends the wait
    sigaction(SIGALRM, &sa, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);  // whatever the BBS left blocked
    ready = true;
  }
  itimerval t{};
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  setitimer(ITIMER_REAL, &t, nullptr);
}

void od_command_signals() { install_signals(); }
