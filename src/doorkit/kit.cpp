#include "kit.h"

#include <fcntl.h>
#include <langinfo.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "colour.h"
#include "cp437.h"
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

void on_signal(int sig) { g_signal = sig; }

void install_signals() {
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting poll() returns and the flag is seen
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a closed line shows as a failed write
}

void check_signals() {
  int sig = g_signal;
  if (sig == 0) return;
  g_signal = 0;
  end_call(sig == SIGHUP ? kExitCarrierLost : kExitSysop);
}

void copy_name(const std::string& name) {
  std::snprintf(od_control.user_name, sizeof od_control.user_name, "%s", name.c_str());
}

std::string login_name() {
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  if (const char* user = std::getenv("USER")) return user;
  return "Sysop";
}

bool locale_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

void raw_mode(int fd) {
  Kit& k = kit();
  if (!isatty(fd) || tcgetattr(fd, &k.saved_tty) != 0) return;
  termios raw = k.saved_tty;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSAFLUSH, &raw) == 0) k.tty_fd = fd;
}

void restore_terminal() {
  Kit& k = kit();
  if (k.tty_fd >= 0) {
    tcsetattr(k.tty_fd, TCSADRAIN, &k.saved_tty);
    k.tty_fd = -1;
  }
}

// Notices the door writes on standard output are for the sysop. When that is
// the caller's line they must not land on the caller's screen: a stdio call
// sends them to standard error; a local call holds them and shows them on the
// terminal once the call is over.
void take_standard_output(bool hold) {
  Kit& k = kit();
  std::fflush(stdout);
  k.console_fd = dup(STDOUT_FILENO);
  if (k.console_fd < 0) fail_start("cannot duplicate standard output");
  fcntl(k.console_fd, F_SETFD, FD_CLOEXEC);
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
  k.line = make_fd_line(STDIN_FILENO, k.console_fd);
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

void send(const std::string& bytes, bool on_failure_end = true) {
  Kit& k = kit();
  if (bytes.empty() || !k.line) return;
  if (!k.line->write_all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) &&
      on_failure_end)
    end_call(kExitCarrierLost);
}

std::string program_name() {
  return od_control.od_prog_name[0] ? od_control.od_prog_name : "kvxwall";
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
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program_name().c_str(), why.c_str());
  std::exit(kExitStartFailed);
}

void end_call(int code) {
  Kit& k = kit();
  if (code != kExitCarrierLost && k.started) {
    flush();
    if (k.ansi) send("\x1b[0m", false);
    if (k.tty_fd >= 0 && k.options.mode == CallMode::Local) send("\r\n", false);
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
  k.keys.set_utf8(charset == Charset::Utf8);
  od_control.user_ansi = ansi ? 1 : 0;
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
}

Key wait_key() {
  Kit& k = kit();
  flush();
  for (;;) {
    if (k.keys.has_key()) return k.keys.next_key();
    check_signals();
    long now = now_ms();
    k.keys.tick(now);
    if (k.keys.has_key()) continue;
    long hint = k.keys.wait_hint(now);
    int timeout = hint >= 0 ? static_cast<int>(hint) : 1000;
    std::uint8_t buf[256];
    int n = k.line->read(buf, sizeof buf, timeout);
    if (n < 0) end_call(kExitCarrierLost);
    now = now_ms();
    for (int i = 0; i < n; ++i) k.keys.feed(buf[i], now);
  }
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

}  // namespace odk

using namespace odk;

void od_parse_cmd_line(int argc, char* argv[]) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ParseResult r = parse_options(args);
  if (!r.error.empty()) fail_start(r.error + " (try -help)");
  if (r.options.help) {
    std::printf("%s %s\n%s\n\n%s", od_control.od_prog_name, od_control.od_prog_version,
                od_control.od_prog_copyright, options_help("kvxwall").c_str());
    std::exit(kExitNormal);
  }
  kit().options = r.options;
}

void od_init() {
  Kit& k = kit();
  const Options& o = k.options;
  if (o.mode == CallMode::None)
    fail_start("say how the caller is connected: kvxwall -local, or kvxwall -stdio (see -help)");
  install_signals();
  if (o.mode == CallMode::Local) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
      fail_start("-local needs a terminal on standard input and output");
    bool utf8 = o.utf8 || locale_is_utf8();
    k.caller.set_charset(utf8 ? Charset::Utf8 : Charset::Cp437);
    k.keys.set_utf8(utf8);
    copy_name(o.name.empty() ? login_name() : o.name);
    take_standard_output(true);
  } else {
    k.caller.set_charset(o.utf8 ? Charset::Utf8 : Charset::Cp437);
    k.keys.set_utf8(o.utf8);
    copy_name(o.name.empty() ? login_name() : o.name);
    take_standard_output(false);
  }
  raw_mode(STDIN_FILENO);
  k.ansi = true;
  od_control.user_ansi = 1;
  k.started = true;
}

void od_exit(int errorlevel, int term_call) {
  (void)term_call;  // a local or stdio line has no hang-up of its own
  end_call(errorlevel);
}

void od_repeat(char value, unsigned char times) {
  std::string run(times, value);
  put_bytes(run.data(), run.size());
}

void od_clr_scr() {
  Kit& k = kit();
  k.screen.clear();
  if (!k.ansi) {
    k.plain += '\f';  // form feed: the plain terminal's clear screen
  }
}

void od_clr_line() { kit().screen.clear_eol(); }

void od_set_cursor(int row, int col) { kit().screen.set_cursor(row - 1, col - 1); }
