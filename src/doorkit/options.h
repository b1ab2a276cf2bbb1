// The kit's command line.
#pragma once

#include <string>
#include <vector>

namespace odk {

enum class CallMode { None, Local, Stdio };

struct Options {
  CallMode mode = CallMode::None;
  std::string name;   // -name: the caller's name for a local call
  bool utf8 = false;  // -utf8: the caller's terminal speaks UTF-8
  bool help = false;  // -help
};

struct ParseResult {
  Options options;
  std::string error;  // empty when the command line is good
};

// Options are case-insensitive and start with '-', '/' or '--'; a value
// follows as the next argument or after '='.
ParseResult parse_options(const std::vector<std::string>& args);

// The -help text.
std::string options_help(const std::string& program);

}  // namespace odk
