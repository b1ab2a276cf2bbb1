// Runs the real kvxwall binary as a caller would meet it: on a
// pseudo-terminal, a socket pair, pipes, an inherited socket or a serial
// line, keys in, the screen out through libvterm.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vt.h"

struct telnet_t;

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
  // The door's standard input and output (and error, for a pseudo-terminal).
  enum class Stdio { Pty, Socket, Pipes, Null } stdio = Stdio::Pty;
  // Where the caller is: on the door's standard input and output, on a
  // socket the door inherits as descriptor 3, on a terminal it inherits as
  // descriptor 3 (a comm handle), on a serial line (a pseudo-terminal pair
  // whose device is added to the command line as -port), or on a TCP
  // connection the door makes to a port the test listens on (added to the
  // command line as -connect).
  enum class Caller { Stdio, Fd3, Fd3Tty, Serial, Connect } caller = Caller::Stdio;
  bool telnet = false;            // the caller's end speaks telnet
  std::vector<std::string> args;  // after the program name
  // Keys the caller typed before the door started, already in the
  // pseudo-terminal's input queue (a BBS that passes keys on at once).
  std::string typed_ahead;
  // What the BBS runs, when not the door itself: a script of the README's,
  // say, which finds kvxwall on the PATH.
  std::string program;
  std::string cwd;                // the door's folder
  std::string lang = "C.UTF-8";   // the door's locale
  bool cp437 = false;             // the caller's line carries CP437 bytes, not UTF-8
  bool read_only_cwd = false;     // the door's folder is mounted read-only (needs root)
  long file_size_limit = -1;      // the most a file of the door's may grow to, in bytes
  bool small_buffers = false;     // the caller's line holds only a few kilobytes towards the caller
  std::size_t read_chunk = 4096;  // the most the caller's end reads at a time (a slow reader: a few)
  bool stderr_pty = false;        // the door's standard error is a pseudo-terminal nobody reads
  // How the caller's terminal answers the door's questions (where the
  // cursor is, which terminal it is): as libvterm does, as soon as the
  // test reads what the door sent; or never.
  bool silent = false;
  // The device attributes it answers instead of libvterm's own (ESC[?1;2c),
  // when not empty: another terminal's.
  std::string device_attributes;
  // The BBS keeps its own copy of the socket it hands the door as
  // descriptor 3 (as a BBS that lends a door the caller's connection does),
  // so what the door leaves unread can be read after it ends.
  bool bbs_keeps_line = false;
};

// One end of a line the test holds: what came from the door, as a screen.
struct End {
  int fd = -1;       // read and write here
  int read_fd = -1;  // read here instead, when the line is a pair of pipes
  std::unique_ptr<Vt> vt;
  std::string received;  // every byte, telnet removed
  std::string raw;       // every byte as it came
  bool cp437 = false;
  telnet_t* telnet = nullptr;
  bool open = true;
  bool answers = false;                         // this end's terminal answers queries (the caller's)
  std::string device_attributes;                // in place of libvterm's own, when not empty
  void take(const char* bytes, std::size_t n);  // bytes as they came off the line
  void answer();                                // sends what the terminal answered
};

class Call {
 public:
  explicit Call(const CallSetup& setup);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  void type(const std::string& bytes);          // keys from the caller
  void type_console(const std::string& bytes);  // keys from the sysop's console
  // Reads the door's output until `text` shows on the caller's screen (or the
  // console's); false on time-out.
  bool wait_for(const std::string& text, int timeout_ms = 10000);
  bool wait_console(const std::string& text, int timeout_ms = 10000);
  // Reads the door's output until `done` holds for the caller's screen.
  bool wait_until(const std::function<bool(const Vt&)>& done, int timeout_ms = 10000);
  // Reads until the door has sent nothing for `quiet_ms`.
  void settle(int quiet_ms = 300);
  // Waits for the process to end and returns its exit code (-1: killed or
  // time-out); reads all its output meanwhile, unless `read` is false (a
  // caller who has stopped reading).
  int wait_exit(int timeout_ms = 10000, bool read = true);
  // Waits until the door has taken every key typed so far and waits: nothing
  // typed is left unread on the line, and the door sits in a wait with a
  // time-out (not a mere look) or in a wait for a file lock. Reads nothing
  // of the door's output; for a caller on a socket. False on time-out.
  bool wait_idle(int timeout_ms = 10000) const;
  // Reads as a BBS's relay that stops the moment the door has exited (as
  // WWIV's STDIO mode does): one byte at a time, and before each a look
  // whether the door is still there. Returns the exit code (-1: time-out).
  int relay_until_exit(int timeout_ms = 10000);
  // The door has not ended yet.
  bool running() const;
  // Bytes the door has sent that the caller's end has not read yet.
  int unread() const;
  // The caller leaves through the door: No, then a key at the closing
  // screen. Returns the exit code (0 when all went as it should).
  int leave();
  // The caller hangs up: the caller's end of the line is closed.
  void hang_up();

  const Vt& screen() const { return *caller().vt; }
  const Vt& console_screen() const { return *console_.vt; }
  const std::string& received() const { return caller().received; }  // every byte sent to the caller
  const std::string& errors() const { return stderr_; }              // the door's standard error
  const std::string& raw() const { return caller().raw; }            // the caller's bytes before telnet is removed
  pid_t pid() const { return pid_; }
  // The line's terminal settings before the door started (a pseudo-terminal
  // on standard input).
  const termios& tty_before() const { return tty_before_; }
  int line_fd() const { return console_.fd; }  // the door's standard input (a terminal, say)
  // What the caller typed that the door left on the BBS's line
  // (bbs_keeps_line), read now without waiting.
  std::string left_for_bbs() const;

 private:
  const End& caller() const { return setup_.caller == CallSetup::Caller::Stdio ? console_ : caller_; }
  End& caller() { return setup_.caller == CallSetup::Caller::Stdio ? console_ : caller_; }
  bool pump(int timeout_ms);  // false when every line is closed
  bool reaped();              // the door has exited (and its status is taken)
  bool wait_on(const End& end, const std::function<bool(const Vt&)>& done, int timeout_ms);

  CallSetup setup_;
  End console_;  // the door's standard input and output
  End caller_;   // the caller's end, when it is not the door's standard input and output
  int err_fd_ = -1;
  int stderr_pty_ = -1;  // the master of a standard error nobody reads
  int serial_slave_ = -1;
  int bbs_line_ = -1;  // the BBS's copy of the door's descriptor 3
  termios tty_before_{};
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string stderr_;
};

// Another process holding a lock on a file, as another program would (an
// editor, a tosser, a stuck network lock): an exclusive fcntl lock on
// `length` bytes from `start` (0: to the end of the file), the file made
// when it is missing, until release() or the end of the object.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path, off_t start = 0, off_t length = 0);
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  void release();

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// A call with the caller on the door's standard input and output (a socket
// pair carrying CP437), the door running in `dir`.
CallSetup stdio_call(const TempDir& dir, std::vector<std::string> args);

// A call with the caller on a line of its own (`caller`: a socket or
// terminal on descriptor 3, a serial line, a connection back) carrying
// CP437, and nothing on the door's standard input and output, as BBSes run
// such doors; the door runs in `dir`.
CallSetup remote_call(const TempDir& dir, CallSetup::Caller caller, std::vector<std::string> args);

// The exit code of a call whose read-only folder could not be mounted.
constexpr int kCannotMount = 124;

// The path of the kvxwall binary under test.
std::string kvxwall_binary();

// The folder of the test fixtures.
std::string fixture(const std::string& name);
