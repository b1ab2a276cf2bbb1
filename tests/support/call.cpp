/*
 * Starts a program, the door by default, as a child process on the kind of line a test asks for,
 * and plays the caller, the sysop's console and the BBS at the other ends. The constructor opens
 * the lines, forks and executes; the test's ends stay in console_ and caller_. Reading goes
 * through End::take(), which records the bytes, feeds the screen and sends the terminal's answers
 * back. No thread reads in the background, so the screens advance only while a test is inside a
 * reading method such as wait_for(), settle() or wait_exit(). TempDir supplies a folder, and
 * HeldLock a rival process with a file lock.
 */
#include "call.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// libtelnet's header needs size_t declared before it.
#include <libtelnet.h>

namespace fs = std::filesystem;

std::string kvxwall_binary() { return KVXWALL_BINARY; }
std::string fixture(const std::string& name) { return std::string(KVX_FIXTURES) + "/" + name; }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kvxwall-test-XXXXXX").string();
  // mkdtemp() writes the name it chose over the six X's in place, so the string must be writable
  // and path_ is set only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code remove_all() reports a failed removal there instead of throwing, which a
  // destructor must not do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A file that is missing reads as an empty string; exists() tells the two apart.
std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << content;
}

bool TempDir::exists(const std::string& name) const { return fs::exists(file(name)); }

CallSetup stdio_call(const TempDir& dir, std::vector<std::string> args) {
  CallSetup s;
  s.stdio = CallSetup::Stdio::Socket;
  s.args = std::move(args);
  s.cwd = dir.path();
  s.cp437 = true;
  return s;
}

CallSetup remote_call(const TempDir& dir, CallSetup::Caller caller, std::vector<std::string> args) {
  CallSetup s;
  s.stdio = CallSetup::Stdio::Null;
  s.caller = caller;
  s.args = std::move(args);
  s.cwd = dir.path();
  s.cp437 = true;
  return s;
}

namespace {

// The steady clock keeps the time-outs right when the system's clock is set during a test.
long ms_now() {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Writes all of `bytes` to a non-blocking descriptor, waiting while it is
// full, for five seconds at the most.
void write_all(int fd, const std::string& bytes) {
  // A write may take only part of the bytes, so `done` marks where the next one starts. Running
  // out of time or losing the line is not reported: the caller of this function learns of it only
  // from what the door does next.
  std::size_t done = 0;
  long deadline = ms_now() + 5000;
  while (done < bytes.size() && ms_now() < deadline) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      return;  // the door has gone
    else
      usleep(1000);
  }
}

// The test's telnet client: the door's bytes with telnet taken out.
void telnet_event(telnet_t*, telnet_event_t* ev, void* user) {
  auto* end = static_cast<End*>(user);
  // Other events are dropped, among them the replies libtelnet wants sent (TELNET_EV_SEND), so
  // this client never answers a negotiation.
  if (ev->type == TELNET_EV_DATA) {
    std::string bytes(ev->data.buffer, ev->data.size);
    end->received += bytes;
    if (end->cp437)
      end->vt->feed_cp437(bytes);
    else
      end->vt->feed(bytes);
  }
}

void socket_pair(int& ours, int& theirs, bool small) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
  ours = sv[0];
  theirs = sv[1];
  if (small) {
    int size = 4096;  // on a Unix socket the sender's buffer is what holds the bytes
    setsockopt(theirs, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(ours, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
}

}  // namespace

void End::take(const char* bytes, std::size_t n) {
  raw.append(bytes, n);
  if (telnet) {
    // telnet_recv() calls telnet_event() before it returns, so the screen is up to date when
    // answer() runs below.
    telnet_recv(telnet, bytes, n);
  } else {
    std::string s(bytes, n);
    received += s;
    if (cp437)
      vt->feed_cp437(s);
    else
      vt->feed(s);
  }
  answer();
}

// libvterm answers in the order it was asked, as a terminal does; the
// answers go back on the line at once.
void End::answer() {
  std::string a = vt->take_answers();
  if (!answers || a.empty() || fd < 0) return;
  static const std::string kOwnDa = "\x1b[?1;2c";
  std::size_t at = 0;
  // The search goes on after the text put in, so attributes that contain libvterm's own answer
  // cannot loop for ever. With a six-byte cursor report before the answer and six-byte attributes,
  // the match is at 6, the next search starts at 12 and finds nothing.
  while (!device_attributes.empty() && (at = a.find(kOwnDa, at)) != std::string::npos) {
    a.replace(at, kOwnDa.size(), device_attributes);
    at += device_attributes.size();
  }
  write_all(fd, a);
}

Call::Call(const CallSetup& setup) : setup_(setup) {
  // An ignored signal stays ignored through fork() and execv(), so the door starts with SIGPIPE
  // ignored as well.
  std::signal(SIGPIPE, SIG_IGN);  // a key typed after the door has gone fails, no more
  console_.vt = std::make_unique<Vt>();
  caller_.vt = std::make_unique<Vt>();
  // caller() chooses by setup_.caller, so setup_ must be set by now. When the caller has a line of
  // its own, console_ keeps its defaults: UTF-8, and no answers to the door's questions.
  End& c = caller();
  c.cp437 = setup.cp437;
  c.answers = !setup.silent;
  c.device_attributes = setup.device_attributes;
  // libtelnet keeps the address of this End for its events. It is a member of a Call that cannot
  // be copied, so the address holds until telnet_free().
  if (setup.telnet) c.telnet = telnet_init(nullptr, telnet_event, 0, &c);

  int child_in = -1, child_out = -1, child_err = -1, child_fd3 = -1;
  int err[2] = {-1, -1};
  std::vector<std::string> args = setup.args;
  switch (setup.stdio) {
    case CallSetup::Stdio::Pty: {
      winsize ws{};
      ws.ws_row = 25;
      ws.ws_col = 80;
      int slave = -1;
      if (openpty(&console_.fd, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
      tcgetattr(slave, &tty_before_);  // before the door can change them
      if (!setup.typed_ahead.empty() && write(console_.fd, setup.typed_ahead.data(), setup.typed_ahead.size()) !=
                                            static_cast<ssize_t>(setup.typed_ahead.size()))
        throw std::runtime_error("typing ahead");
      child_in = child_out = child_err = slave;
      break;
    }
    case CallSetup::Stdio::Socket:
      // The small buffers belong to the caller's line, so this pair gets them only when the caller
      // is on it.
      socket_pair(console_.fd, child_in, setup.small_buffers && setup.caller == CallSetup::Caller::Stdio);
      child_out = child_in;
      break;
    case CallSetup::Stdio::Pipes: {
      int in[2], out[2];
      if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
      console_.fd = in[1];
      child_in = in[0];
      console_.read_fd = out[0];
      child_out = out[1];
      if (setup.small_buffers) fcntl(child_out, F_SETPIPE_SZ, 4096);
      break;
    }
    case CallSetup::Stdio::Null:
      child_in = open("/dev/null", O_RDWR);
      child_out = child_in;
      console_.open = false;
      break;
  }
  if (child_err < 0 && setup.stderr_pty && openpty(&stderr_pty_, &child_err, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty");
  // Standard error goes to a pipe that pump() reads only when neither pseudo-terminal has taken
  // it; in those cases errors() stays empty.
  if (child_err < 0) {
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    child_err = err[1];
    err_fd_ = err[0];
  }
  if (setup.caller == CallSetup::Caller::Fd3) socket_pair(caller_.fd, child_fd3, setup.small_buffers);
  // The copy must be made before the parent closes child_fd3. While it is open the caller's end
  // sees no end of file, even after the door has exited.
  if (setup.bbs_keeps_line && child_fd3 >= 0) bbs_line_ = fcntl(child_fd3, F_DUPFD_CLOEXEC, 3);
  if (setup.caller == CallSetup::Caller::Fd3Tty && openpty(&caller_.fd, &child_fd3, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty");
  int listener = -1;
  if (setup.caller == CallSetup::Caller::Connect) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so the kernel picks a free one and getsockname() reads it back for
    // the command line. Listening before the fork means that the door cannot connect too early.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen");
    args.push_back("-connect");
    args.push_back("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  }
  if (setup.caller == CallSetup::Caller::Serial) {
    // The test keeps the slave side open as well. With no slave open, a read from the master fails
    // with EIO on Linux, and pump() would take the line for closed before the door had opened it.
    if (openpty(&caller_.fd, &serial_slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    args.push_back("-port");
    args.push_back(ttyname(serial_slave_));
  }

  std::vector<std::string> argv_s{setup.program.empty() ? kvxwall_binary() : setup.program};
  std::string bin = kvxwall_binary();
  // The binary's own folder comes first: for /b/kvxwall the search path starts with /b, so a
  // script run as `program` finds the binary under test before an installed one.
  std::string path =
      bin.substr(0, bin.rfind('/')) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // Three exit codes can come from the child before the door runs: 126 when its folder cannot be
  // entered, kCannotMount when the read-only mount fails, and 127 when execv() fails.
  pid_ = fork();
  if (pid_ == 0) {
    if (setup.stdio == CallSetup::Stdio::Pty) {
      // Only a session leader can take a controlling terminal, so setsid() has to come before
      // TIOCSCTTY.
      setsid();
      ioctl(child_in, TIOCSCTTY, 0);
    }
    // Descriptor 3 is filled last, since the sources of the first three may themselves sit at 3.
    dup2(child_in, 0);
    dup2(child_out, 1);
    dup2(child_err, 2);
    if (child_fd3 >= 0) dup2(child_fd3, 3);
    // Closes the test's ends that the fork copied. A door that held the other end of its own line
    // would never see the caller hang up.
    for (int fd = child_fd3 >= 0 ? 4 : 3; fd < 256; ++fd) close(fd);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    if (setup.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
      rlimit lim{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (setup.read_only_cwd) {
      // A mount namespace of the door's own, its folder bound read-only in it.
      const char* d = setup.cwd.c_str();
      // The order matters: the mounts are made private first so that the changes stay in this
      // namespace, then the folder is bound onto itself to become a mount that can be made
      // read-only alone. The last chdir() is needed because the current folder still refers to the
      // writable one beneath the new mount.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(d, d, nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, d, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0 || chdir(d) != 0)
        _exit(kCannotMount);
    }
    setenv("PATH", path.c_str(), 1);
    setenv("LANG", setup.lang.c_str(), 1);
    setenv("LC_ALL", setup.lang.c_str(), 1);
    std::vector<char*> argv;
    argv.reserve(argv_s.size() + 1);
    // The pointers lead into argv_s, which must stay unchanged until execv().
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent lets go of the door's ends, or the pipes and sockets would not report an end of
  // file when the door exits. One descriptor may be listed several times; the repeated close()
  // just fails.
  for (int fd : {child_in, child_out, child_err, child_fd3})
    if (fd >= 0) close(fd);
  if (listener >= 0) {
    pollfd p{listener, POLLIN, 0};  // the door connects once it has started
    if (poll(&p, 1, 10000) == 1) caller_.fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
  }
  // Non-blocking mode belongs to the open file, and the door's end is a different one, so the door
  // still finds its line in blocking mode. A separate read_fd stays blocking and is read only
  // after poll() reports it.
  for (End* e : {&console_, &caller_})
    if (e->fd >= 0) fcntl(e->fd, F_SETFL, O_NONBLOCK);
}

Call::~Call() {
  // Once the status has been taken the process number may belong to another process, so it is
  // signalled only before that.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  for (End* e : {&console_, &caller_}) {
    if (e->telnet) telnet_free(e->telnet);
    for (int fd : {e->fd, e->read_fd})
      if (fd >= 0) close(fd);
  }
  for (int fd : {err_fd_, serial_slave_, stderr_pty_, bbs_line_})
    if (fd >= 0) close(fd);
}

std::string Call::left_for_bbs() const {
  std::string left;
  char buf[256];
  for (ssize_t n; bbs_line_ >= 0 && (n = recv(bbs_line_, buf, sizeof buf, MSG_DONTWAIT)) > 0;) left.append(buf, n);
  return left;
}

void Call::type(const std::string& bytes) { write_all(caller().fd, bytes); }
void Call::type_console(const std::string& bytes) { write_all(console_.fd, bytes); }

int Call::leave() {
  type("n");
  // -1 also stands for a closing prompt that did not show in time.
  if (!wait_for("[Hit a key]:")) return -1;
  type(" ");
  return wait_exit();
}

void Call::hang_up() {
  End& c = caller();
  if (setup_.caller == CallSetup::Caller::Serial && serial_slave_ >= 0) {
    close(serial_slave_);
    serial_slave_ = -1;
  }
  close(c.fd);
  c.fd = -1;
  c.open = c.read_fd >= 0;  // a pair of pipes still brings what the door sent
}

// A time-out returns true as well: false means only that no line is left to read, so callers must
// keep their own deadline.
bool Call::pump(int timeout_ms) {
  std::vector<pollfd> p;
  std::vector<End*> ends;
  for (End* e : {&console_, &caller_}) {
    int fd = e->read_fd >= 0 ? e->read_fd : e->fd;
    if (!e->open || fd < 0) continue;
    // p and ends grow together, so the same index serves both; standard error is added after them
    // and is therefore p.back().
    p.push_back({fd, POLLIN, 0});
    ends.push_back(e);
  }
  if (err_fd_ >= 0) p.push_back({err_fd_, POLLIN, 0});
  if (p.empty()) return false;
  int n = poll(p.data(), p.size(), timeout_ms);
  if (n <= 0) return true;
  char buf[4096];
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (!p[i].revents) continue;
    // The size is held between 1 and the buffer's 4096. A read_chunk of 0 would otherwise make
    // read() return 0, which counts as the end of the line.
    ssize_t r = read(p[i].fd, buf, std::min(sizeof buf, std::max<std::size_t>(1, setup_.read_chunk)));
    if (r > 0)
      ends[i]->take(buf, static_cast<std::size_t>(r));
    else if (r == 0 || (errno != EAGAIN && errno != EINTR))
      ends[i]->open = false;
  }
  if (err_fd_ >= 0 && p.back().revents) {
    ssize_t r = read(err_fd_, buf, sizeof buf);
    if (r > 0)
      stderr_.append(buf, static_cast<std::size_t>(r));
    else if (r <= 0 && errno != EAGAIN && errno != EINTR) {
      close(err_fd_);
      err_fd_ = -1;
    }
  }
  return true;
}

bool Call::wait_on(const End& end, const std::function<bool(const Vt&)>& done, int timeout_ms) {
  long deadline = ms_now() + timeout_ms;
  // The condition is tested before any reading, so text already on the screen succeeds at once.
  // With 120 ms and a silent door the waits are 50, 50 and about 20 ms. When all lines are closed
  // the last test decides.
  while (!done(*end.vt)) {
    long left = deadline - ms_now();
    if (left <= 0) return false;
    if (!pump(static_cast<int>(std::min(left, 50L)))) return done(*end.vt);
  }
  return true;
}

bool Call::wait_for(const std::string& text, int timeout_ms) {
  return wait_on(
      caller(), [&text](const Vt& vt) { return vt.shows(text); }, timeout_ms);
}
bool Call::wait_console(const std::string& text, int timeout_ms) {
  return wait_on(
      console_, [&text](const Vt& vt) { return vt.shows(text); }, timeout_ms);
}
bool Call::wait_until(const std::function<bool(const Vt&)>& done, int timeout_ms) {
  return wait_on(caller(), done, timeout_ms);
}

// Each window runs its full length, and a window in which bytes came is followed by another:
// output 100 ms into a 300 ms window means a return after about 600 ms. The count is of bytes
// without telnet, so negotiation alone does not prolong it.
void Call::settle(int quiet_ms) {
  std::size_t before;
  do {
    before = caller().received.size() + console_.received.size();
    long deadline = ms_now() + quiet_ms;
    while (ms_now() < deadline)
      if (!pump(static_cast<int>(deadline - ms_now()))) return;
  } while (caller().received.size() + console_.received.size() != before);
}

bool Call::running() const {
  if (exited_) return false;
  siginfo_t info{};
  // WNOWAIT leaves the exit status for reaped() to take. With WNOHANG a process that still runs
  // also gives 0, and si_pid left at zero tells that case apart.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

namespace {
// The door sits in a wait, as /proc shows its system call: poll() (or
// ppoll()) with a time-out that is not zero (it waits rather than looks),
// or a wait for a file lock.
bool in_a_wait(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string first, second, third;
  // The line holds the call's number and then its arguments in hexadecimal. For a process that is
  // not blocked it says "running", which does not parse as a number, so the answer is false.
  if (!(in >> number >> first >> second >> third)) return false;
  // For fcntl() the second argument is the command; only the two that wait for a lock count.
  if (number == SYS_fcntl) {
    long cmd = std::strtol(second.c_str(), nullptr, 16);
    return cmd == F_SETLKW || cmd == F_OFD_SETLKW;
  }
#ifdef SYS_poll
  if (number == SYS_poll) return third != "0x0";
#endif
  return number == SYS_ppoll && third != "0x0";
}
}  // namespace

bool Call::wait_idle(int timeout_ms) const {
  const End& c = caller();
  long deadline = ms_now() + timeout_ms;
  int seen = 0;
  while (ms_now() < deadline && running()) {
    int queued = -1;
    ioctl(c.fd, TIOCOUTQ, &queued);  // on a Unix socket: sent and not yet read
    // Two idle looks in a row are needed, because a single one may fall just as the door moves
    // between taking a key and acting on it: idle, busy, idle, idle counts 1, 0, 1, 2. `queued`
    // starts at -1, so a failed ioctl() never passes for an empty line.
    seen = queued == 0 && in_a_wait(pid_) ? seen + 1 : 0;
    if (seen == 2) return true;
    usleep(1000);
  }
  return false;
}

int Call::unread() const {
  const End& c = caller();
  int n = 0;
  if (ioctl(c.read_fd >= 0 ? c.read_fd : c.fd, FIONREAD, &n) != 0) return -1;
  return n;
}

bool Call::reaped() {
  // waitpid() yields the status only once, so exited_ records that status_ is valid and keeps
  // later calls from waiting again.
  if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  return exited_;
}

int Call::wait_exit(int timeout_ms, bool read) {
  long deadline = ms_now() + timeout_ms;
  while (!reaped()) {
    if (ms_now() > deadline) return -1;
    if (read)
      pump(20);
    else
      usleep(5000);
  }
  // The output is left where it is, so unread() can still count it.
  if (!read) return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  // What is still in the lines.
  for (int quiet = 0; quiet < 3;) {
    std::size_t before = caller().received.size() + console_.received.size() + stderr_.size();
    if (!pump(30)) break;
    if (caller().received.size() + console_.received.size() + stderr_.size() == before) ++quiet;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int Call::relay_until_exit(int timeout_ms) {
  End& c = caller();
  long deadline = ms_now() + timeout_ms;
  // The look for the exit comes before each byte, so whatever is still in the line when the door
  // ends is not read. Only the caller's line is read, not the console or standard error.
  while (!reaped()) {
    if (ms_now() > deadline) return -1;
    pollfd p{c.read_fd >= 0 ? c.read_fd : c.fd, POLLIN, 0};
    char b;
    if (poll(&p, 1, 5) == 1 && read(p.fd, &b, 1) == 1) c.take(&b, 1);
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// fcntl() locks belong to a process and do not conflict within it, so a child has to hold this
// one. It writes a byte once it has the lock, and the constructor waits for that byte, for as long
// as another holder keeps the lock.
HeldLock::HeldLock(const std::string& path, off_t start, off_t length) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    if (fd < 0 || fcntl(fd, F_SETLKW, &fl) != 0) _exit(1);
    char c = 1;
    (void)!write(ready[1], &c, 1);
    // The lock lasts as long as the child does, so it sleeps here until release() kills it.
    pause();
    _exit(0);
  }
  char c;
  // With the parent's writing end closed, a child that fails to lock ends the pipe and read()
  // returns 0, leaving held_ false instead of waiting for ever.
  close(ready[1]);
  held_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
}

void HeldLock::release() {
  // Makes a second release harmless, and keeps kill() from being given -1, which would signal
  // every process it may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Waiting for the child to be gone means that its lock has been dropped when this returns.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  held_ = false;
}
