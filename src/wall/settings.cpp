#include "wall/settings.h"

#include <limits.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wall/datafile.h"
#include "wall/shared.h"

// The INI reader's C interface, from the inih library.
#include <ini.h>

namespace {

const char* const inifile = "kvxwall.ini";
constexpr int kMostAdds = 9999;     // a bound past any call's patience
constexpr int kMostLockWait = 600;  // seconds: longer would hold a caller past any BBS's patience

doorsettings current;
bool haveread = false;

// The INI reader gets the file a line at a time from here, so that each
// setting it hands over is known by its line.
struct Reader {
  const char* next;  // what is left of the file
  int line;          // the line last handed out, 1-based
  int nextline;      // the line the next read starts on
};

char* readline(char* str, int num, void* stream) {
  Reader& r = *static_cast<Reader*>(stream);
  if (!*r.next || num < 2) return nullptr;
  r.line = r.nextline;
  int n = 0;
  while (*r.next && n < num - 1) {
    char c = *r.next++;
    str[n++] = c;
    if (c == '\n') {
      ++r.nextline;
      break;
    }
  }
  str[n] = '\0';
  return str;
}

// What reading the file found besides the settings themselves.
struct Parse {
  Reader reader;
  bool echo_given;  // the file has an [echo] section
  int kindline, addressline;
  int textline;  // the [export] text line, 0 when there is none
};

// "ignores line N of kvxwall.ini: why", for a line passed over.
void ignored(int line, const std::string& why) {
  char what[48];
  std::snprintf(what, sizeof what, "ignores line %d of", line);
  console(what, inifile, why.c_str());
}

bool yesno(const char* value, bool& out) {
  for (const char* yes : {"yes", "true", "on", "1"})
    if (strcasecmp(value, yes) == 0) {
      out = true;
      return true;
    }
  for (const char* no : {"no", "false", "off", "0"})
    if (strcasecmp(value, no) == 0) {
      out = false;
      return true;
    }
  return false;
}

bool wholenumber(const char* value, int most, int& out) {
  if (*value < '0' || *value > '9') return false;
  long n = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (*p - '0');
    if (n > most) return false;
  }
  out = static_cast<int>(n);
  return true;
}

// A text setting into its field. False when it is too long to keep: the
// file is then refused as one that cannot be read, since a path cut short
// would name another file.
struct TextKey {
  const char* name;
  char* field;
  std::size_t size;
};
template <std::size_t N>
int settext(const TextKey (&keys)[N], const char* name, const char* value, bool& known) {
  for (const TextKey& k : keys)
    if (std::strcmp(name, k.name) == 0) {
      known = true;
      if (std::strlen(value) >= k.size) return 0;
      copytext(k.field, k.size, value);
    }
  return 1;
}

int onexport(Parse& p, const char* name, const char* value) {
  exportfiles& e = current.exports;
  const TextKey keys[] = {{"ansi", e.ansi, sizeof e.ansi},
                          {"utf8", e.utf8, sizeof e.utf8},
                          {"text", e.text, sizeof e.text},
                          {"html", e.html, sizeof e.html}};
  bool known = false;
  if (!settext(keys, name, value, known)) return 0;
  if (std::strcmp(name, "text") == 0) p.textline = p.reader.line;
  if (known) return 1;
  if (std::strcmp(name, "sauce") == 0) {
    if (!yesno(value, e.sauce)) ignored(p.reader.line, "sauce takes yes or no");
  } else {
    ignored(p.reader.line, std::string("[export] has no setting ") + name);
  }
  return 1;
}

int onwall(const Parse& p, const char* name, const char* value) {
  int seconds = 0;
  if (std::strcmp(name, "lockwait") == 0) {
    if (wholenumber(value, kMostLockWait, seconds) && seconds > 0)
      current.lockwait = seconds;
    else
      ignored(p.reader.line, "lockwait takes a whole number of seconds, 1 to 600");
  } else if (std::strcmp(name, "adds") != 0) {
    ignored(p.reader.line, std::string("[wall] has no setting ") + name);
  } else if (!wholenumber(value, kMostAdds, current.adds)) {
    ignored(p.reader.line, "adds takes a whole number of entries a call, 0 for no bound");
  }
  return 1;
}

int onecho(Parse& p, const char* name, const char* value) {
  echoarea& a = current.echo;
  p.echo_given = true;
  const TextKey keys[] = {{"kind", a.kindtext, sizeof a.kindtext},  {"base", a.base, sizeof a.base},
                          {"address", a.address, sizeof a.address}, {"bbs", a.bbs, sizeof a.bbs},
                          {"area", a.area, sizeof a.area},          {"busy", a.busy, sizeof a.busy}};
  bool known = false;
  if (!settext(keys, name, value, known)) return 0;
  if (!known) ignored(p.reader.line, std::string("[echo] has no setting ") + name);
  if (std::strcmp(name, "kind") == 0) p.kindline = p.reader.line;
  if (std::strcmp(name, "address") == 0) p.addressline = p.reader.line;
  return 1;
}

int onsetting(void* user, const char* section, const char* name, const char* value) {
  Parse& p = *static_cast<Parse*>(user);
  if (std::strcmp(section, "export") == 0) return onexport(p, name, value);
  if (std::strcmp(section, "wall") == 0) return onwall(p, name, value);
  if (std::strcmp(section, "echo") == 0) return onecho(p, name, value);
  return 1;  // an unknown section: said once, at its heading
}

// The section headings: an unknown one is said once, with its line. The
// number of [echo] sections, of which the door takes one at most.
int headings(const std::string& text) {
  int echoes = 0, line = 0;
  for (std::size_t at = 0; at < text.size(); ++line) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t start = text.find_first_not_of(" \t\r", at);
    if (start < end && text[start] == '[') {
      std::size_t close = text.find(']', start);
      std::string name = close < end ? text.substr(start + 1, close - start - 1) : "";
      if (name == "echo")
        ++echoes;
      else if (!name.empty() && name != "export" && name != "wall")
        ignored(line + 1, "there is no section [" + name + "] (there are [wall], [export] and [echo])");
    }
    at = end + 1;
  }
  return echoes;
}

void badecho(int line, const char* why) {
  char text[120];
  if (line > 0)
    std::snprintf(text, sizeof text, "line %d: %s", line, why);
  else
    copytext(text, sizeof text, why);
  console("runs as a local wall:", inifile, text);
}

// Whether [echo] names an area the shared wall can run on; else one line
// says what is wrong.
bool echousable(const Parse& p) {
  const echoarea& a = current.echo;
  ftnaddress address;
  if (std::strcmp(a.kindtext, "jam") != 0 && std::strcmp(a.kindtext, "msg") != 0) {
    badecho(p.kindline, "kind must be jam or msg");
  } else if (!a.base[0]) {
    badecho(0, "base names no message base");
  } else if (!parseaddress(a.address, address) || std::strchr(a.address, ' ') || std::strchr(a.address, '@')) {
    badecho(p.addressline, "address is not an FTN address such as 2:999/1");
  } else if (!a.bbs[0] || !a.area[0] || std::strchr(a.area, ' ')) {
    badecho(0, "bbs and area (a tag without blanks) must be given");
  } else {
    return true;
  }
  return false;
}

// The path without its extension, its name in lower case (art lookups
// match names case aside; folders are as given): "/bbs/Art/wall" of
// "/bbs/Art/Wall.UTF8ANS".
std::string stemof(const char* path) {
  std::string s = path;
  std::size_t slash = s.rfind('/');
  std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = s.rfind('.');
  if (dot != std::string::npos && dot > name) s.erase(dot);
  for (std::size_t k = name; k < s.size(); ++k)
    s[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
  return s;
}

// A BBS that looks art up by name takes, for "wall", any wall.* of the
// folder (ENiGMA½ also wall1.*, wall2.* when it picks at random; DayDream
// looks for wall.txt as well as wall.gfx), case aside.
bool artlookuptakes(const std::string& text, const std::string& ansi) {
  if (text.compare(0, ansi.size(), ansi) != 0) return false;
  return text.find_first_not_of("0123456789", ansi.size()) == std::string::npos;
}

// The plain-text file keeps callers' text as typed, BBS codes and all, so
// it is not written where a BBS's art lookup for either ANSI file would
// show it in that file's place.
void keeptextapart(int line) {
  exportfiles& e = current.exports;
  if (!e.text[0]) return;
  std::string text = stemof(e.text);
  for (const char* ansi : {e.ansi, e.utf8})
    if (ansi[0] && artlookuptakes(text, stemof(ansi))) {
      ignored(line, std::string("text ") + e.text + " is not written: a BBS looking up " + ansi +
                        " by its name may show it instead, callers' codes and all; give it another name or folder");
      e.text[0] = '\0';
      return;
    }
}

void readsettings() {
  current = doorsettings{};
  current.exports.sauce = true;
  // The settings name files the door writes and reads: only a file no other
  // user can change is taken.
  DataFile got = readdata(inifile, true);
  if (got == DataFile::Missing) return;
  if (got == DataFile::Failed) {  // said on the console; neither a local wall nor a shared one is guessed
    current.unreadable = true;
    return;
  }
  if (got != DataFile::Read) {
    console("runs as a local wall:", inifile, "it cannot be read");
    return;
  }
  std::string text = ifile.str();
  ifile.str("");
  int echoes = headings(text);
  Parse p{{text.c_str(), 0, 1}, false, 0, 0, 0};
  int bad = ini_parse_stream(readline, &p.reader, onsetting, &p);
  if (echoes > 1) {
    badecho(0, "it has more than one [echo] section");
  } else if (bad != 0) {
    char why[80];
    std::snprintf(why, sizeof why, "line %d cannot be read", bad);
    current.exports = exportfiles{};
    current.adds = 0;
    console("runs as a local wall:", inifile, why);
  } else if (p.echo_given && echousable(p)) {
    current.echo.kind = current.echo.kindtext[0] == 'j' ? BaseKind::Jam : BaseKind::Msg;
    current.echo.on = true;
  }
  keeptextapart(p.textline);
}

// One part of an address: decimal digits only (no sign, no blank), at most
// `most`.
bool addresspart(const char*& p, unsigned most, unsigned& v) {
  if (*p < '0' || *p > '9') return false;
  unsigned long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<unsigned long>(*p - '0');
    if (n > most) return false;
  }
  v = static_cast<unsigned>(n);
  return true;
}

}  // namespace

long lockwaitms() { return settings().lockwait * 1000L; }

const doorsettings& settings() {
  if (!haveread) {
    haveread = true;
    readsettings();
  }
  return current;
}

void resetsettings() {
  haveread = false;
  current = doorsettings{};
}

bool parseaddress(const char* s, ftnaddress& a) {
  const char* p = s;
  a.point = 0;
  if (!addresspart(p, 32767, a.zone) || a.zone == 0 || *p++ != ':') return false;
  if (!addresspart(p, 32767, a.net) || *p++ != '/') return false;
  if (!addresspart(p, 32767, a.node)) return false;
  if (*p == '.' && (++p, !addresspart(p, 32767, a.point))) return false;
  return *p == '\0' || *p == '@' || *p == ' ';
}

void areakey(const echoarea& a, char* out, std::size_t size) {
  char folder[1040];
  copytext(folder, sizeof folder, a.base);
  const char* name = "";
  if (a.kind == BaseKind::Jam) {  // a JAM base is a folder and a name
    char* slash = std::strrchr(folder, '/');
    name = slash ? a.base + (slash - folder) + 1 : a.base;
    if (slash)
      *slash = '\0';
    else
      copytext(folder, sizeof folder, ".");
    if (!folder[0]) copytext(folder, sizeof folder, "/");
  }
  char real[PATH_MAX];
  const char* where = realpath(folder, real) ? real : folder;
  int n = name[0]
              ? std::snprintf(out, size, "%s:%s%s%s", a.kindtext, where, std::strcmp(where, "/") == 0 ? "" : "/", name)
              : std::snprintf(out, size, "%s:%s", a.kindtext, where);
  if (n < 0 || static_cast<std::size_t>(n) >= size)  // too long to resolve: as the settings give it
    std::snprintf(out, size, "%s:%.1000s", a.kindtext, a.base);
}
