#include "options.h"

#include <cctype>

namespace odk {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

ParseResult parse_options(const std::vector<std::string>& args) {
  ParseResult r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::size_t skip = 0;
    if (arg.rfind("--", 0) == 0) skip = 2;
    else if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) skip = 1;
    if (skip == 0 || arg.size() == skip) {
      r.error = "unexpected argument '" + arg + "'";
      return r;
    }
    std::string word = arg.substr(skip), value;
    bool has_value = false;
    std::size_t eq = word.find('=');
    if (eq != std::string::npos) {
      value = word.substr(eq + 1);
      word.resize(eq);
      has_value = true;
    }
    word = lower(word);
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) {
        r.error = "option '" + arg + "' needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    if (word == "local" || word == "l") {
      r.options.mode = CallMode::Local;
    } else if (word == "stdio") {
      r.options.mode = CallMode::Stdio;
    } else if (word == "name") {
      if (!take_value()) return r;
      r.options.name = value;
    } else if (word == "utf8") {
      r.options.utf8 = true;
    } else if (word == "help" || word == "h" || word == "?") {
      r.options.help = true;
    } else {
      r.error = "unknown option '" + arg + "'";
      return r;
    }
  }
  return r;
}

std::string options_help(const std::string& program) {
  return "Usage: " + program + " -local [-name NAME] | -stdio [-name NAME] [-utf8]\n"
         "Options (any case; '-', '/' or '--' first):\n"
         "  -local       a local call on this terminal\n"
         "  -stdio       the caller is on standard input and output\n"
         "  -name NAME   the caller's name (default: your login name)\n"
         "  -utf8        the caller's terminal speaks UTF-8\n"
         "  -help        this list\n"
         "Exit codes: 0 the caller left through the door, 1 carrier lost,\n"
         "  2 ended by the sysop, 10 could not start.\n";
}

}  // namespace odk
