/*
 * Turns the door's argument list into an Options record, and the same option table into the help
 * text. parse_options takes the arguments from left to right: it strips the prefix, splits off a
 * value, looks the name up with find and hands the value to apply. apply runs the table entry's
 * set function, which checks the value, writes it into Options and reports back through Applied.
 * The first error ends the parse. A new option is a new table entry, plus a field in Options to
 * hold it; parser and help pick it up from there.
 */
#include "doorkit/options.h"

#include <cctype>
#include <cstdlib>

namespace odk {
namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 0x7F have where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The empty test comes first because strtol reads "" as 0 with `end` at the terminator, which
// would pass where `lo` is 0. "12x" fails because `end` stops at the x. A number too large for
// long comes back as the largest long, which the range test refuses for the limits used here.
// `out` is untouched on failure.
bool whole_number(const std::string& s, long lo, long hi, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

enum class Takes { Nothing, Value };

// What setting an option's value came to: nothing (it is taken), what the
// value should have been, or a message of its own.
struct Applied {
  const char* needs = nullptr;
  const char* error = nullptr;
};
constexpr Applied kTaken{};
constexpr Applied needs(const char* what) { return {what, nullptr}; }

// Sets `to` to a whole number from `lo` to `hi`.
template <typename T>
Applied number(const std::string& v, long lo, long hi, T& to, const char* what) {
  // The cast to T is unchecked, so `lo` and `hi` must fit the field: 65535 fits the int of
  // -handle, 4000000 the long of -bps.
  long n = 0;
  if (!whole_number(v, lo, hi, n)) return needs(what);
  to = static_cast<T>(n);
  return kTaken;
}

struct OptionDef {
  // Names are in lower case, since find compares them with a lowered word; unused places are null.
  const char* names[3];  // the first is the one -help shows, the others its aliases
  Takes takes;
  const char* value;  // what -help calls the value, for Takes::Value
  const char* help;   // what -help says of it
  // `value` is empty for Takes::Nothing: the parser refuses a value there before it calls this.
  Applied (*set)(Options& o, const std::string& value);
};

Applied set_connect(Options& o, const std::string& v) {
  // The last colon splits host from port, so "::1:2323" gives port 2323. A colon in first place
  // means no host and is refused. Only the port is checked; the text is stored whole.
  std::size_t colon = v.rfind(':');
  long port = 0;
  if (colon == std::string::npos || colon == 0 || !whole_number(v.substr(colon + 1), 1, 65535, port))
    return needs("HOST:PORT");
  o.connect = v;
  o.mode = CallMode::Connect;
  return kTaken;
}

Applied set_time(Options& o, const std::string& v) {
  char* end = nullptr;
  // Fractions are taken: "2.5" is two and a half minutes. The upper limit, 1440 * 7 = 10080
  // minutes, is one week.
  double m = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || m <= 0 || m > 1440 * 7) return needs("minutes");
  o.minutes = m;
  return kTaken;
}

Applied set_charset(Options& o, bool utf8) {
  // Each flag looks at the other, so the clash is found in either order, while giving the same
  // option twice does no harm.
  if (utf8 ? o.cp437 : o.utf8) return {nullptr, "-utf8 and -cp437 cannot both hold"};
  (utf8 ? o.utf8 : o.cp437) = true;
  return kTaken;
}

// Every option: the one source of the parser, -help and (checked against
// -help by the tests) the manual page.
const OptionDef kOptions[] = {
    {{"dropfile", "d", "dropdir"},
     Takes::Value,
     "PATH",
     "the BBS's drop file, or the folder that holds it",
     [](Options& o, const std::string& v) {
       o.dropfile = v;
       return kTaken;
     }},
    {{"node", "n", nullptr},
     Takes::Value,
     "N",
     "the node number",
     [](Options& o, const std::string& v) { return number(v, 0, 9999, o.node, "a node number"); }},
    {{"local", "l", nullptr},
     Takes::Nothing,
     nullptr,
     "a local call: this terminal is the caller's",
     [](Options& o, const std::string&) {
       // Options that set the mode overwrite one another: the last on the command line wins.
       o.mode = CallMode::Local;
       return kTaken;
     }},
    {{"stdio", nullptr, nullptr},
     Takes::Nothing,
     nullptr,
     "the caller is on standard input and output",
     [](Options& o, const std::string&) {
       o.mode = CallMode::Stdio;
       return kTaken;
     }},
    {{"handle", "socket", nullptr},
     Takes::Value,
     "FD",
     "the caller's socket, an inherited descriptor",
     [](Options& o, const std::string& v) {
       // The mode is set before the number is checked, so after a refused value Options already
       // says Handle; look at ParseResult::error first.
       o.mode = CallMode::Handle;
       return number(v, 0, 65535, o.handle, "a descriptor number");
     }},
    {{"connect", nullptr, nullptr},
     Takes::Value,
     "HOST:PORT",
     "connect to a port the BBS opened for the door",
     set_connect},
    {{"raw", nullptr, nullptr},
     Takes::Nothing,
     nullptr,
     "the socket carries the caller's bytes without telnet",
     [](Options& o, const std::string&) {
       o.raw = true;
       return kTaken;
     }},
    {{"port", nullptr, nullptr},
     Takes::Value,
     "DEVICE",
     "a serial line, such as /dev/ttyS0",
     [](Options& o, const std::string& v) {
       // "-port=" arrives here with an empty value.
       if (v.empty()) return needs("a device");
       o.port = v;
       o.mode = CallMode::Serial;
       return kTaken;
     }},
    {{"bps", "baud", nullptr},
     Takes::Value,
     "N",
     "the serial line's speed",
     [](Options& o, const std::string& v) { return number(v, 1, 4000000, o.bps, "a line speed"); }},
    {{"name", nullptr, nullptr},
     Takes::Value,
     "NAME",
     "the caller's name",
     [](Options& o, const std::string& v) {
       o.name = v;
       return kTaken;
     }},
    {{"time", "t", nullptr}, Takes::Value, "MINUTES", "the time the caller has left", set_time},
    {{"inactivity", nullptr, nullptr},
     Takes::Value,
     "SECONDS",
     "end the call after this long without a key (default 300, 0 = off)",
     [](Options& o, const std::string& v) { return number(v, 0, 86400, o.inactivity, "seconds"); }},
    {{"utf8", nullptr, nullptr},
     Takes::Nothing,
     nullptr,
     "the caller's terminal speaks UTF-8 (without it or -cp437 the terminal is asked)",
     [](Options& o, const std::string&) { return set_charset(o, true); }},
    {{"cp437", nullptr, nullptr},
     Takes::Nothing,
     nullptr,
     "the caller's terminal speaks CP437 (not asked)",
     [](Options& o, const std::string&) { return set_charset(o, false); }},
    {{"help", "h", "?"},
     Takes::Nothing,
     nullptr,
     "this list",
     [](Options& o, const std::string&) {
       // Only a flag: parsing goes on, and a bad argument after -help is still an error.
       o.help = true;
       return kTaken;
     }},
};

// "  -dropfile PATH    the BBS's drop file, ... (also -d, -dropdir)"
std::string help_line(const OptionDef& o) {
  std::string left = std::string("  -") + o.names[0] + (o.value ? std::string(" ") + o.value : "");
  // Help text starts at column 20 when the left part is shorter: "  -dropfile PATH" has 16
  // characters and gets 4 blanks. "  -inactivity SECONDS" has 21 and gets two.
  left += left.size() < 20 ? std::string(20 - left.size(), ' ') : "  ";
  std::string also;
  for (int k = 1; k < 3; ++k)
    if (o.names[k]) also += (also.empty() ? " (also -" : ", -") + std::string(o.names[k]);
  return left + o.help + (also.empty() ? "" : also + ")") + "\n";
}

const OptionDef* find(const std::string& word) {
  for (const OptionDef& s : kOptions)
    for (const char* n : s.names)
      if (n && word == n) return &s;
  return nullptr;
}

// An empty result means success. "-n x" gives "option '-n' needs a node number, not 'x'".
std::string apply(Options& o, const OptionDef& s, const std::string& arg, const std::string& value) {
  Applied a = s.set(o, value);
  if (a.error) return a.error;
  if (a.needs) return "option '" + arg + "' needs " + a.needs + ", not '" + value + "'";
  return "";
}

}  // namespace

ParseResult parse_options(const std::vector<std::string>& args) {
  ParseResult r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::size_t skip = 0;
    // "--" is tested before "-", or "--node" would leave "-node", which no table name matches.
    if (arg.rfind("--", 0) == 0)
      skip = 2;
    else if (!arg.empty() && (arg[0] == '-' || arg[0] == '/'))
      skip = 1;
    if (skip == 0 || arg.size() == skip) {
      r.error = "unexpected argument '" + arg + "'";
      return r;
    }
    std::string body = arg.substr(skip), value;
    bool has_value = false;
    // The first '=' splits, so "-name=a=b" has the value "a=b". Only the name is lowered for the
    // lookup; the value keeps its case.
    std::size_t eq = body.find('=');
    if (eq != std::string::npos) {
      value = body.substr(eq + 1);
      body.resize(eq);
      has_value = true;
    }
    const OptionDef* def = find(lower(body));
    // Whole names are tried first, so "-name" is never -n with "ame". A misspelt "-nodes" does end
    // up here as -n with "odes", and is refused as a node number.
    if (!def && !has_value && body.size() > 1) {
      // A value glued to a one-letter option: -n2, -dC:/BBS/NODE2.
      const OptionDef* glued = find(lower(body.substr(0, 1)));
      if (glued && glued->takes == Takes::Value) {
        def = glued;
        value = body.substr(1);
        has_value = true;
      }
    }
    if (!def) {
      r.error = "unknown option '" + arg + "'";
      return r;
    }
    if (def->takes == Takes::Value && !has_value) {
      if (i + 1 >= args.size()) {
        r.error = "option '" + arg + "' needs a value";
        return r;
      }
      // The next argument is taken whatever it starts with, so "-name -local" sets the name to
      // "-local"; the increment keeps it from being read again as an option.
      value = args[++i];
    } else if (def->takes == Takes::Nothing && has_value) {
      r.error = "option '" + arg + "' takes no value";
      return r;
    }
    r.error = apply(r.options, *def, arg, value);
    if (!r.error.empty()) return r;
  }
  return r;
}

// `door_options` may be null. Its text must end with a line end of its own, or the blank line
// before the sysop keys is lost.
std::string options_help(const std::string& program, const char* door_options) {
  std::string options;
  for (const OptionDef& o : kOptions) options += help_line(o);
  return "Usage: " + program +
         " -dropfile PATH [options]   (a call from a BBS)\n"
         "       " +
         program +
         " -local [-name NAME]        (a local call on this terminal)\n"
         "\n"
         "Options (any case; '-', '/' or '--' first; VALUE after a blank or '='):\n" +
         options + std::string(door_options ? door_options : "") +
         "\n"
         "Sysop keys on the console of a remote call:\n"
         "  Ctrl-E  end the call, back to the BBS    Ctrl-K  hang up\n"
         "  Ctrl-A  five more minutes                Ctrl-R  five minutes less\n"
         "\n"
         "Exit codes:\n"
         "  0   the caller left through the door (or has no ANSI)\n"
         "  1   carrier lost (the caller hung up)\n"
         "  2   ended by the sysop (a sysop key or SIGTERM)\n"
         "  3   time used up\n"
         "  4   no key for the inactivity time\n"
         "  10  could not start (command line, drop file or line)\n";
}

}  // namespace odk
