#include "call.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string kvxwall_binary() { return KVXWALL_BINARY; }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kvxwall-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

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

namespace {
long ms_now() {
  using namespace std::chrono;
  return static_cast<long>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

Call::Call(const CallSetup& setup) : setup_(setup) {
  int err[2] = {-1, -1};
  int child_in = -1, child_out = -1, child_err = -1;
  int out_pipe[2] = {-1, -1};
  if (setup.line == CallSetup::Line::Pty) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int slave = -1;
    if (openpty(&fd_, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    child_in = child_out = child_err = slave;
  } else {
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    child_err = err[1];
    err_fd_ = err[0];
    if (setup.line == CallSetup::Line::Socket) {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
      fd_ = sv[0];
      child_in = child_out = sv[1];
    } else {
      int in_pipe[2];
      if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe");
      fd_ = in_pipe[1];
      child_in = in_pipe[0];
      out_fd_ = out_pipe[0];
      child_out = out_pipe[1];
    }
  }
  std::vector<std::string> argv_s{kvxwall_binary()};
  argv_s.insert(argv_s.end(), setup.args.begin(), setup.args.end());
  pid_ = fork();
  if (pid_ == 0) {
    if (setup.line == CallSetup::Line::Pty) {
      setsid();
      ioctl(child_in, TIOCSCTTY, 0);
    }
    dup2(child_in, 0);
    dup2(child_out, 1);
    dup2(child_err, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    setenv("LANG", setup.lang.c_str(), 1);
    setenv("LC_ALL", setup.lang.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int fd : {child_in, child_out, child_err})
    if (fd >= 0) close(fd);
  fcntl(fd_, F_SETFL, O_NONBLOCK);
}

Call::~Call() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  for (int fd : {fd_, out_fd_, err_fd_})
    if (fd >= 0) close(fd);
}

void Call::type(const std::string& bytes) {
  std::size_t done = 0;
  long deadline = ms_now() + 5000;
  while (done < bytes.size() && ms_now() < deadline) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else pump(10);
  }
}

bool Call::pump(int timeout_ms) {
  int out = out_fd_ >= 0 ? out_fd_ : fd_;
  pollfd p[2] = {{out, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int n = poll(p, err_fd_ >= 0 ? 2 : 1, timeout_ms);
  if (n <= 0) return true;
  bool open = true;
  char buf[4096];
  if (p[0].revents) {
    ssize_t r = read(out, buf, sizeof buf);
    if (r > 0) {
      std::string bytes(buf, static_cast<std::size_t>(r));
      received_ += bytes;
      if (setup_.cp437) vt_.feed_cp437(bytes);
      else vt_.feed(bytes);
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      open = false;
    }
  }
  if (err_fd_ >= 0 && p[1].revents) {
    ssize_t r = read(err_fd_, buf, sizeof buf);
    if (r > 0) console_.append(buf, static_cast<std::size_t>(r));
  }
  return open;
}

bool Call::wait_for(const std::string& text, int timeout_ms) {
  long deadline = ms_now() + timeout_ms;
  while (!vt_.shows(text)) {
    long left = deadline - ms_now();
    if (left <= 0) return false;
    if (!pump(static_cast<int>(std::min(left, 50L))) && !vt_.shows(text)) return false;
  }
  return true;
}

void Call::settle(int quiet_ms) {
  std::size_t before;
  do {
    before = received_.size();
    long deadline = ms_now() + quiet_ms;
    while (ms_now() < deadline)
      if (!pump(static_cast<int>(deadline - ms_now()))) return;
  } while (received_.size() != before);
}

int Call::wait_exit(int timeout_ms) {
  long deadline = ms_now() + timeout_ms;
  while (!exited_) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      break;
    }
    if (ms_now() > deadline) return -1;
    pump(20);
  }
  // What is still in the line.
  while (pump(50)) {
    if (received_.size() > (1u << 24)) break;
    pollfd p{out_fd_ >= 0 ? out_fd_ : fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  if (err_fd_ >= 0) {
    char buf[4096];
    ssize_t r;
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    while ((r = read(err_fd_, buf, sizeof buf)) > 0) console_.append(buf, static_cast<std::size_t>(r));
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}
