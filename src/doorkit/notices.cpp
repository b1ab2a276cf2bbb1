#include "doorkit/notices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace odk {
namespace {

constexpr std::size_t kMaxHeld = 4096;  // held notices past this are dropped

struct Notices {
  int pipe = -1;  // read end of the pipe standard output points at
  NoticeRoute route = NoticeRoute::Hold;
  std::string log;           // the log file, for NoticeRoute::Log
  std::string node, caller;  // whose call it is, for the log line
  std::string held;          // NoticeRoute::Hold: shown once the call is over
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

std::string local_time() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm) == 0) return "?";
  std::string s = buf;
  if (s.size() > 2) s.insert(s.size() - 2, ":");  // +0100 -> +01:00
  return s;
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

void route_notices(NoticeRoute route, const std::string& log) {
  g_notices.route = route;
  g_notices.log = log;
}

void set_notice_caller(const std::string& node, const std::string& caller) {
  g_notices.node = node;
  g_notices.caller = caller;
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
  switch (n.route) {
    case NoticeRoute::Hold: n.held.append(got, 0, kMaxHeld - std::min(kMaxHeld, n.held.size())); break;
    case NoticeRoute::Stderr: to_stderr(got); break;
    case NoticeRoute::Log: {
      std::size_t start = 0;
      while (start <= got.size()) {
        std::size_t lf = std::min(got.find('\n', start), got.size());
        std::string line = got.substr(start, lf - start);
        if (!line.empty() && !append_log(n.log, {n.node, n.caller, "notice", "", line, ""}))
          to_stderr(line + "\n");  // the log cannot be written: better there than lost
        start = lf + 1;
      }
      break;
    }
  }
}

void release_notices(int stdout_fd) {
  Notices& n = g_notices;
  collect_notices();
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

// One field of a log line, escaped so that it holds no separator or line end.
std::string log_field(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", b);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

bool append_log(const std::string& path, const std::vector<std::string>& fields) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string line = local_time();
  for (const std::string& f : fields) line += "\t" + log_field(f);
  line += "\n";
  // One write: lines that nodes append at the same moment never interleave.
  ok = ok && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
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
