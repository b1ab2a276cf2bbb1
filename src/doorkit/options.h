// The kit's command line.
#pragma once

#include <string>
#include <vector>

namespace odk {

enum class CallMode {
  None,     // not said: the drop file decides
  Local,    // -local: this terminal is the caller's
  Stdio,    // -stdio: the caller on standard input and output
  Handle,   // -handle FD: the caller's socket
  Connect,  // -connect HOST:PORT: a port the BBS opened for the door
  Serial,   // -port DEVICE: a serial line
};

struct Options {
  CallMode mode = CallMode::None;
  std::string dropfile;   // -dropfile: the drop file or its folder
  int node = 0;           // -node, 0 when not given
  int handle = -1;        // -handle
  std::string connect;    // -connect HOST:PORT
  bool raw = false;       // -raw: the socket carries bytes without telnet
  std::string port;       // -port DEVICE
  long bps = 0;           // -bps
  std::string name;       // -name: the caller's name
  double minutes = -1;    // -time, -1 when not given
  long inactivity = 300;  // -inactivity seconds, 0 = off
  bool utf8 = false;      // -utf8: the caller's terminal speaks UTF-8
  bool cp437 = false;     // -cp437: it speaks CP437 (neither: the terminal is asked)
  bool help = false;      // -help
};

struct ParseResult {
  Options options;
  std::string error;  // empty when the command line is good
};

// Options are case-insensitive and start with '-', '/' or '--'; a value
// follows as the next argument, after '=', or glued to a one-letter option
// (-n2, -dPATH) as BBS command lines often write them.
ParseResult parse_options(const std::vector<std::string>& args);

// The -help text: the options and the exit codes.
// With `door_options`, lines of the door's own options ("  -name  what it does\n")
// that the list shows after the kit's.
std::string options_help(const std::string& program, const char* door_options = nullptr);

}  // namespace odk
