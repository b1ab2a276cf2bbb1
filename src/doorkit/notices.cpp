#include "doorkit/notices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorkit/control.h"
#include "doorkit/sysoptext.h"

namespace odk {
namespace {

constexpr std::size_t kMaxHeld = 4096;  // held notices past this are dropped

struct Notices {
  int pipe = -1;  // read end of the pipe standard output points at
  NoticeRoute route = NoticeRoute::Hold;
  std::string held;  // NoticeRoute::Hold: shown once the call is over
  int logged = 0;    // notices logged one by one in this call
  int unlogged = 0;  // and those only counted past kMaxLoggedNotices
};

Notices g_notices;

// Writes to standard error only what it takes now: a BBS that does not read
// it must not stop the call.
void to_stderr(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return;
    std::size_t n = std::min<std::size_t>(512, text.size() - done);  // a pipe takes this much whole
    ssize_t w = write(STDERR_FILENO, text.data() + done, n);
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

// The command's name and ": ", which every line for standard error and
// the system log begins with.
std::string voice() { return od_control.od_cmd_name[0] ? std::string(od_control.od_cmd_name) + ": " : ""; }

// `line` for standard error: in the command's voice, once.
std::string spoken(const std::string& line) {
  std::string v = voice();
  return line.rfind(v, 0) == 0 ? line : v + line;
}

// `line` for the system log, whose tag already names the command.
std::string unspoken(const std::string& line) {
  std::string v = voice();
  return !v.empty() && line.rfind(v, 0) == 0 ? line.substr(v.size()) : line;
}

// One notice, a line of text: into the log, and where the sysop looks.
void notice_line(const std::string& line) {
  Notices& n = g_notices;
  bool logged = false;
  if (od_control.od_log_notice) {
    if (n.logged < kMaxLoggedNotices) {
      logged = od_control.od_log_notice(line.c_str());
      if (logged) ++n.logged;
    } else {
      ++n.unlogged;
      logged = true;  // counted, and the count is logged at the end
    }
  }
  if (n.route == NoticeRoute::Stderr) to_stderr(spoken(line) + "\n");
  if (n.route == NoticeRoute::None && !logged) {  // the caller's line is no place for it
    if (od_control.od_cmd_name[0]) openlog(od_control.od_cmd_name, LOG_PID, LOG_USER);
    syslog(LOG_USER | LOG_NOTICE, "%s", sysop_text(unspoken(line), false, TextUse::Listing).c_str());
  }
}

std::string local_time() {
  // An import logs thousands of lines in a second: the second's text is
  // made once.
  static std::time_t last = -1;
  static std::string text;
  std::time_t now = std::time(nullptr);
  if (now == last) return text;
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm) == 0) return "?";
  text = buf;
  if (text.size() > 2) text.insert(text.size() - 2, ":");  // +0100 -> +01:00
  last = now;
  return text;
}

}  // namespace

int capture_notices() {
  std::fflush(stdout);
  int real = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  int p[2];
  if (pipe(p) != 0) return real;
  for (int fd : p) {
    fcntl(fd, F_SETFL, O_NONBLOCK);  // a flood of notices is cut, never blocks
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  dup2(p[1], STDOUT_FILENO);
  close(p[1]);
  g_notices.pipe = p[0];
  return real;
}

void route_notices(NoticeRoute route) { g_notices.route = route; }

void post_notice(const std::string& line) {
  Notices& n = g_notices;
  if (n.pipe < 0) {
    to_stderr(spoken(line) + "\n");
    return;
  }
  collect_notices();  // what the door wrote before comes first
  if (n.route == NoticeRoute::Hold) n.held.append("\n" + line, 0, kMaxHeld - std::min(kMaxHeld, n.held.size()));
  notice_line(line);
}

void reset_notices() {
  if (g_notices.pipe >= 0) close(g_notices.pipe);
  g_notices = Notices{};
}

void collect_notices() {
  Notices& n = g_notices;
  std::fflush(stdout);
  if (n.pipe < 0) return;
  std::string got;
  char buf[512];
  ssize_t r;
  while ((r = read(n.pipe, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(r));
  if (got.empty()) return;
  if (n.route == NoticeRoute::Hold) n.held.append(got, 0, kMaxHeld - std::min(kMaxHeld, n.held.size()));
  // The door's notices start with a line end and have none at their end:
  // each piece between line ends is one.
  for (std::size_t start = 0; start <= got.size();) {
    std::size_t lf = std::min(got.find('\n', start), got.size());
    if (lf > start) notice_line(got.substr(start, lf - start));
    start = lf + 1;
  }
}

void release_notices(int stdout_fd) {
  Notices& n = g_notices;
  collect_notices();
  if (n.unlogged > 0 && od_control.od_log_notice)
    od_control.od_log_notice(
        (std::to_string(n.unlogged) + " more notices in this call, not logged one by one").c_str());
  n.logged = n.unlogged = 0;
  if (stdout_fd >= 0) {
    dup2(stdout_fd, STDOUT_FILENO);
    close(stdout_fd);
  }
  if (n.pipe >= 0) {
    close(n.pipe);
    n.pipe = -1;
  }
  if (!n.held.empty()) {
    std::fputs(n.held.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    n.held.clear();
  }
}

namespace {

// The log's text in UTF-8: the locale is looked at once a run.
bool log_in_utf8() {
  static const bool utf8 = locale_is_utf8();
  return utf8;
}

}  // namespace

namespace {

// Lines held back by od_log_hold, for one write.
struct HeldLines {
  bool on = false;
  std::string path, lines;
};
HeldLines g_held;

// Appends `lines` (whole lines) to the log `path` in one write; with
// `flush`, flushed to disk before it returns. A write the disk cuts short
// is taken back, so that no half line is left for the next one to follow;
// errno then says why (ENOSPC for a short write).
bool write_lines(const std::string& path, std::string lines, bool flush = false) {
  const int flags = O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), O_RDWR | flags, 0660);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | flags, 0660);  // a log the door may only add to
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A line torn by a full disk or a crash gets its line end first, so that
  // this one is never glued to it.
  char last = '\n';
  if (ok && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') lines.insert(0, "\n");
  // One write: lines that nodes append at the same moment never interleave.
  ssize_t wrote = ok ? write(fd, lines.data(), lines.size()) : -1;
  int err = errno;
  if (ok && wrote >= 0 && wrote < static_cast<ssize_t>(lines.size())) {
    // Cut short: taken back where nobody has appended since.
    off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat now;
    if (end >= wrote && fstat(fd, &now) == 0 && now.st_size == end) (void)!ftruncate(fd, end - wrote);
    err = ENOSPC;
  }
  ok = ok && wrote == static_cast<ssize_t>(lines.size());
  if (ok && flush && fdatasync(fd) != 0) {
    ok = false;
    err = errno;
  }
  close(fd);
  if (!ok) errno = err ? err : EIO;
  return ok;
}

}  // namespace

bool append_log(const std::string& path, const std::vector<std::string>& fields) {
  bool utf8 = log_in_utf8();
  std::string line = local_time();
  for (const std::string& f : fields) {
    line += '\t';
    line += sysop_text(f, utf8, TextUse::Log);
  }
  if (line.size() > kMaxLogLine - 1) line.resize(whole_prefix(line, kMaxLogLine - 1, utf8));
  line += "\n";
  if (g_held.on && g_held.path == path) {
    g_held.lines += line;
    return true;
  }
  return write_lines(path, line);
}

bool hold_log(bool on, const std::string& path, bool flush) {
  if (on) {
    g_held.on = true;
    g_held.path = path;
    return true;
  }
  // The lines of a change: on disk before the change counts as made, unless
  // its caller flushes them later (flush_log).
  bool ok = g_held.lines.empty() || write_lines(g_held.path, g_held.lines, flush);
  int err = errno;
  g_held = HeldLines{};
  errno = err;
  return ok;
}

bool flush_log(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // nothing written that could be lost
  bool ok = fdatasync(fd) == 0;
  int err = errno;
  close(fd);
  if (!ok) errno = err;
  return ok;
}

bool same_file(int fd, int a, int b) {
  struct stat s;
  if (fstat(fd, &s) != 0) return false;
  for (int other : {a, b}) {
    struct stat o;
    if (other < 0 || fstat(other, &o) != 0) continue;
    if (s.st_dev == o.st_dev && s.st_ino == o.st_ino) return true;
    if (S_ISCHR(s.st_mode) && S_ISCHR(o.st_mode) && s.st_rdev == o.st_rdev) return true;
  }
  return false;
}

}  // namespace odk

using namespace odk;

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
  route_notices(NoticeRoute::Stderr);
  return real;
}

void od_notices_end(int stdout_fd) { release_notices(stdout_fd); }

void od_sysop_notice(const char* text) { post_notice(text); }

int od_log_hold(int on) { return hold_log(on != 0, od_control.od_logfile_name) ? 1 : 0; }

int od_log_release(int flush) { return hold_log(false, od_control.od_logfile_name, flush != 0) ? 1 : 0; }

int od_log_flush() { return !od_control.od_logfile_name[0] || flush_log(od_control.od_logfile_name) ? 1 : 0; }
