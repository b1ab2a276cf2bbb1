// Runs the real kvxwall binary as a caller would meet it: on a
// pseudo-terminal or a socket pair, keys in, the screen out through libvterm.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "vt.h"

// A fresh temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

struct CallSetup {
  enum class Line { Pty, Socket, Pipes } line = Line::Pty;
  std::vector<std::string> args;  // after the program name
  std::string cwd;                // the door's folder
  std::string lang = "C.UTF-8";   // the door's locale
  bool cp437 = false;             // the line carries CP437 bytes, not UTF-8
};

class Call {
 public:
  explicit Call(const CallSetup& setup);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  void type(const std::string& bytes);
  // Reads the door's output until `text` shows on the screen; false on time-out.
  bool wait_for(const std::string& text, int timeout_ms = 10000);
  // Reads until the door has sent nothing for `quiet_ms`.
  void settle(int quiet_ms = 300);
  // Waits for the process to end and returns its exit code (-1: killed or
  // time-out); reads all its output first.
  int wait_exit(int timeout_ms = 10000);

  const Vt& screen() const { return vt_; }
  const std::string& received() const { return received_; }  // every byte sent to the caller
  const std::string& console() const { return console_; }    // its standard error
  pid_t pid() const { return pid_; }
  int line_fd() const { return fd_; }

 private:
  bool pump(int timeout_ms);  // false when the line is closed

  CallSetup setup_;
  Vt vt_;
  pid_t pid_ = -1;
  int fd_ = -1;        // our end of the caller's line
  int out_fd_ = -1;    // with pipes: the door's output
  int err_fd_ = -1;    // the door's standard error (socket and pipe lines)
  bool exited_ = false;
  int status_ = 0;
  std::string received_, console_;
};

// The path of the kvxwall binary under test.
std::string kvxwall_binary();
