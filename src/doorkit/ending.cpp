#include "doorkit/ending.h"

#include <poll.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorkit/control.h"
#include "doorkit/kit.h"
#include "doorkit/notices.h"
#include "doorkit/output.h"
#include "doorkit/rawmode.h"
#include "doorkit/socket.h"
#include "doorkit/sysop.h"

namespace odk {
namespace {

// The end of a call: its last bytes may take this long while the line keeps
// taking them, and no longer than kGraceMost in all.
constexpr long kGraceIdle = 500;
constexpr long kGraceMost = 10 * 1000;

// How long a call on a pseudo-terminal keeps the line open after its last
// bytes are written.
constexpr int kPtyLinger = 250;

bool on_a_pty(int fd) {
  const char* name = isatty(fd) ? ttyname(fd) : nullptr;
  return name && std::strncmp(name, "/dev/pts/", 9) == 0;
}

// Puts back what the call took: the line's descriptors as they came
// (`unsent`: bytes were left unsent), the sysop's console and terminal,
// and standard output with its held notices.
void teardown(bool unsent) {
  Kit& k = kit();
  if (k.line) k.line->restore(unsent);
  if (k.console.on()) k.console.update(k.screen, status_line());  // the last screen there too
  k.console.finish(k.screen);
  restore_terminal();
  release_notices(k.stdout_fd);
  k.stdout_fd = -1;
}

// The bytes that leave the caller's terminal as the BBS wants it, after the
// last screen. A call the door ends leaves the cursor where its last
// screen put it; one its rules, the sysop or a signal ended may have left
// it inside a menu's box, so the BBS's next prompt goes below everything
// shown, as a local call's shell prompt does.
std::string closing_tail(const Kit& k) {
  bool requested = k.end_code >= 0;
  if (k.mode == CallMode::Local) return k.ansi ? park(k.screen, k.screen.row()) : "\r\n";
  if (!k.ansi) return "";
  return requested ? park(k.screen, k.screen.row()) : "\x1b[0m";
}

// The last screen, then `tail`, each after what went before has gone, for
// as long as the line keeps taking them (kGraceIdle without progress,
// kGraceMost in all). False when the line stopped taking them in time.
bool send_the_rest(Kit& k, const std::string& tail) {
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
      if (k.line->queued() == 0) return true;
    }
    std::size_t before = k.line->queued();
    if (k.line->drain() < 0) return true;  // gone: there is no more to wait for
    if (k.line->queued() < before) last_progress = now;
    if (k.line->queued() == 0) continue;
    if (now - last_progress >= kGraceIdle || now - start >= kGraceMost) return false;
    pollfd p{k.line->out_fd(), POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min(kGraceIdle - (now - last_progress), kGraceMost - (now - start))));
  }
}

}  // namespace

std::string program_name() { return od_control.od_prog_name[0] ? od_control.od_prog_name : "door"; }

void end_call(int code, bool hang_up) {
  Kit& k = kit();
  if (k.ending) {  // ended again while ending: no more grace
    restore_terminal();
    std::exit(code);
  }
  k.ending = true;
  if (k.started && od_control.od_call_ending) od_control.od_call_ending();
  bool unsent = k.line && k.line->queued() > 0;
  if (k.line && code != OD_EXIT_CARRIER_LOST && k.started) {
    if (!send_the_rest(k, closing_tail(k))) unsent = true;
    // A pseudo-terminal cannot say when the other side has read: a BBS's
    // relay that stops reading once the door has gone (WWIV's STDIO mode)
    // would lose the last bytes. The line stays open a little longer.
    if (!unsent && k.mode != CallMode::Local && on_a_pty(k.line->out_fd())) ::poll(nullptr, 0, kPtyLinger);
    if (hang_up) k.line->hang_up();
  }
  teardown(unsent);
  std::exit(code);
}

namespace {

// Whether standard error may be the caller's line. A refusal while the call
// starts comes before the door knows which line is the caller's, and a BBS
// that runs doors on one terminal or socket as standard input, output and
// error (DayDream does, and so does an inetd-style socket) shows it on the
// caller's screen. Only -local says for sure that the terminal is the
// sysop's.
bool stderr_may_be_callers() {
  if (!kit().starting || kit().options.mode == CallMode::Local) return false;
  bool live = isatty(STDIN_FILENO) || is_socket(STDIN_FILENO) || isatty(STDOUT_FILENO) || is_socket(STDOUT_FILENO);
  return live && same_file(STDERR_FILENO, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace

void fail_start(const std::string& why) {
  teardown(false);  // the line's descriptors' flags, as they came
  std::fflush(stdout);
  const std::string name = od_control.od_cmd_name[0] ? std::string(od_control.od_cmd_name) : program_name();
  std::string line = name + ": " + why;
  // Always where the sysop looks: the door's log and the system's.
  if (kit().starting && od_control.od_log_notice) od_control.od_log_notice(line.c_str());
  openlog(name.c_str(), LOG_PID, LOG_USER);
  syslog(LOG_WARNING, "%s", why.c_str());
  closelog();
  if (!stderr_may_be_callers()) std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(OD_EXIT_FAILED);
}

}  // namespace odk

using namespace odk;

void od_exit(int errorlevel, int term_call) { end_call(errorlevel, term_call != FALSE); }
