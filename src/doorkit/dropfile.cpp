/*
 * Reads the file a BBS leaves for a door and turns it into one description of the call: link,
 * speed, name, time left, ANSI and node. load_dropfile() takes a file or a folder; for a folder
 * find_dropfile() picks the file, and read_dropfile() then chooses a reader by the file's name.
 * The text formats go through Text, which splits them into numbered lines, while EXITINFO.BBS is
 * read by byte offsets. A reader fills the DropInfo and returns an empty string, or the reason for
 * a refusal, which ends up in the result's error. An optional field that cannot be read keeps the
 * value it had.
 */
#include "doorkit/dropfile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace odk {
namespace {

constexpr std::size_t kMaxName = 35;
constexpr std::size_t kMaxFileSize = 64 * 1024;  // drop files are a few hundred bytes

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A number as BBSes write them: blanks around it, perhaps decimals
// ("    2225.78"), perhaps a sign. False when the field holds no number.
bool number(const std::string& field, long& out) {
  // strtod stops at the first character it cannot use, so text after the number is let through:
  // "38400 baud" gives 38400. On failure `out` is left alone, and callers rely on that to keep
  // their earlier value.
  std::string s = trim(field);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || errno == ERANGE || !std::isfinite(v)) return false;  // "nan", "inf"
  // The limit keeps the casts to long here and to int in the readers within range. Decimals are
  // cut off, not rounded: "2225.78" gives 2225.
  if (v > 1e9) v = 1e9;
  if (v < -1e9) v = -1e9;
  out = static_cast<long>(v);
  return true;
}

class Text {
 public:
  // CR LF, a lone CR and a lone LF each end one line, and empty lines are kept, because the
  // readers find fields by line number. "a\r\n\r\nb" makes three lines, the second one empty. A
  // last line without an ending still counts.
  explicit Text(const std::string& bytes) {
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\r' || c == '\n') {
        lines_.push_back(line);
        line.clear();
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      } else if (c == 0x1A) {
        break;  // DOS end of file
      } else {
        line += c;
      }
    }
    if (!line.empty()) lines_.push_back(line);
  }
  std::size_t count() const { return lines_.size(); }
  // Line n, 1-based; empty when the file is shorter.
  std::string line(std::size_t n) const { return n <= lines_.size() ? lines_[n - 1] : ""; }
  bool num(std::size_t n, long& out) const { return number(line(n), out); }

 private:
  std::vector<std::string> lines_;
};

std::string cut_name(const std::string& s) {
  // Blanks go first, so that leading ones do not use up the 35 characters.
  std::string t = trim(s);
  return t.size() > kMaxName ? t.substr(0, kMaxName) : t;
}

// "COM0:", "COM1", "com2:" -> the port number, or -1.
int com_port(const std::string& field) {
  std::string s = lower(trim(field));
  // "COM1:" gives 1 and "COM0" gives 0, which the readers take as a local call. "COM" alone has no
  // digits and gives -1.
  if (s.rfind("com", 0) != 0) return -1;
  long n;
  std::string digits = s.substr(3);
  if (!digits.empty() && digits.back() == ':') digits.pop_back();
  return number(digits, n) ? static_cast<int>(n) : -1;
}

std::string need_lines(const Text& t, std::size_t n) {
  // Readers ask for the lines they cannot do without. Later lines may be missing: they read as
  // empty, so num() fails and the field is skipped.
  if (t.count() >= n) return "";
  return "has " + std::to_string(t.count()) + " lines, needs at least " + std::to_string(n);
}

// DOOR32.SYS line 9 is minutes, but WWIV writes seconds there. The writer
// names itself on line 4; one not known to use either unit is taken to mean
// seconds when the value is more than a day's minutes.
long door32_seconds(const std::string& writer, long value) {
  std::string w = lower(trim(writer));
  if (w.rfind("wwiv", 0) == 0) return value;
  for (const char* minutes : {"synchronet", "mystic", "enigma", "magicka", "envy", "elebbs", "icyboard"})
    if (w.find(minutes) != std::string::npos) return value * 60;
  // From an unknown writer, 90 is taken as minutes and gives 5400 seconds, while 3600 is above
  // 1440 and stays 3600.
  return value > 1440 ? value : value * 60;
}

std::string read_door32(const Text& t, DropInfo& d) {
  if (std::string e = need_lines(t, 10); !e.empty()) return e;
  long type, handle = -1, v;
  if (!t.num(1, type) || type < 0 || type > 2) return "line 1: connection type '" + t.line(1) + "' is not 0, 1 or 2";
  d.link = type == 0 ? DropInfo::Link::Local : type == 1 ? DropInfo::Link::Serial : DropInfo::Link::Socket;
  if (type != 0 && !t.num(2, handle)) return "line 2: handle '" + t.line(2) + "' is not a number";
  d.handle = static_cast<int>(handle);
  if (t.num(3, v)) d.bps = v;
  d.name = cut_name(t.line(7).empty() ? t.line(6) : t.line(7));
  if (t.num(9, v)) d.seconds_left = door32_seconds(t.line(4), v);
  if (!t.num(10, v)) return "line 10: emulation '" + t.line(10) + "' is not a number";
  d.ansi = v >= 1;
  if (t.num(11, v)) d.node = static_cast<int>(v);
  // Marks the node as reliable enough for load_dropfile() to compare with the caller's. A node of
  // 0 says nothing and must not cause a refusal.
  d.node_named = d.node > 0;
  return "";
}

std::string read_doorsys(const Text& t, DropInfo& d) {
  if (std::string e = need_lines(t, 20); !e.empty()) return e;
  int port = com_port(t.line(1));
  if (port < 0) return "line 1: '" + t.line(1) + "' is not a COM port";
  d.link = port == 0 ? DropInfo::Link::Local : DropInfo::Link::Serial;
  long v;
  if (t.num(2, v)) d.bps = v;
  if (t.num(4, v)) d.node = static_cast<int>(v);
  d.node_named = d.node > 0;
  d.name = cut_name(t.count() >= 36 && !trim(t.line(36)).empty() ? t.line(36) : t.line(10));
  if (t.num(18, v))
    d.seconds_left = v;
  else if (t.num(19, v))
    d.seconds_left = v * 60;
  // An unknown word is refused, since it suggests that the lines are not where this reader expects
  // them. 7E is accepted but leaves ANSI off.
  std::string g = lower(trim(t.line(20)));
  if (g != "gr" && g != "ng" && g != "7e" && g != "rip")
    return "line 20: graphics '" + t.line(20) + "' is not GR, NG, 7E or RIP";
  // NG is the caller's own choice of no ANSI: line 39 ("ANSI supported but
  // the caller is in NG mode", which WWIV writes Y for a caller who turned
  // ANSI off) never overrides it.
  d.ansi = g == "gr" || g == "rip";
  return "";
}

std::string read_dorinfo(const Text& t, DropInfo& d) {
  if (std::string e = need_lines(t, 10); !e.empty()) return e;
  int port = com_port(t.line(4));
  if (port < 0) return "line 4: '" + t.line(4) + "' is not a COM port";
  d.link = port == 0 ? DropInfo::Link::Local : DropInfo::Link::Serial;
  long v;
  if (t.num(5, v)) d.bps = v;
  std::string first = trim(t.line(7)), last = trim(t.line(8));
  if (lower(last) == "nln") last.clear();  // "no last name", as some BBSes write it
  // A caller with one name may have it on both lines, so equal halves are written once: "Raven"
  // and "Raven" give "Raven", not "Raven Raven".
  d.name = cut_name(last.empty() || last == first ? first : first + " " + last);
  if (!t.num(10, v)) return "line 10: graphics '" + t.line(10) + "' is not a number";
  d.ansi = v != 0;
  if (t.num(12, v)) d.seconds_left = v * 60;
  // The node is in the file's name: DORINFO1..9, 0 for 10, A..Z for 11 on.
  // Many BBSes write DORINFO1.DEF for every node, and writers disagree on
  // the letters (one takes A for node 10), so only 2 to 9 and 0 name the
  // caller's node for certain.
  std::string base = lower(base_name(d.path));
  // Twelve characters is "dorinfo", one for the node and ".def"; the plain "dorinfo.def" has
  // eleven and sets no node. The path must already be in `d` when this reader is called.
  // "dorinfoc.def" gives node 13, but node_named stays false for it.
  if (base.size() == 12 && base.rfind("dorinfo", 0) == 0) {
    char n = base[7];
    if (n >= '1' && n <= '9')
      d.node = n - '0';
    else if (n == '0')
      d.node = 10;
    else if (n >= 'a' && n <= 'z')
      d.node = n - 'a' + 11;
    d.node_named = (n >= '2' && n <= '9') || n == '0';
  }
  return "";
}

std::string read_chain(const Text& t, DropInfo& d) {
  if (std::string e = need_lines(t, 16); !e.empty()) return e;
  d.name = cut_name(trim(t.line(2)).empty() ? t.line(3) : t.line(2));
  long v;
  if (!t.num(14, v)) return "line 14: ANSI flag '" + t.line(14) + "' is not 1 or 0";
  d.ansi = v != 0;
  if (t.num(15, v)) d.link = v == 0 ? DropInfo::Link::Local : DropInfo::Link::Serial;
  if (t.num(16, v)) d.seconds_left = v;
  if (t.num(20, v)) d.bps = v;
  // The node comes from the environment here, not from the file, so it cannot show whose file this
  // is, and node_named is not set.
  if (const char* inst = std::getenv("WWIV_INSTANCE"); inst && number(inst, v)) d.node = static_cast<int>(v);
  return "";
}

std::string read_sfdoors(const Text& t, DropInfo& d) {
  if (std::string e = need_lines(t, 10); !e.empty()) return e;
  d.name = cut_name(t.line(2));
  long v;
  // This format's link follows from the speed: 0 means a local call.
  if (t.num(5, v)) {
    d.bps = v;
    d.link = v == 0 ? DropInfo::Link::Local : DropInfo::Link::Serial;
  }
  if (t.num(7, v)) d.seconds_left = v * 60;
  std::string a = lower(trim(t.line(10)));
  if (a != "true" && a != "false") return "line 10: ANSI flag '" + t.line(10) + "' is not TRUE or FALSE";
  d.ansi = a == "true";
  if (t.num(24, v)) d.node = static_cast<int>(v);
  d.node_named = d.node > 0;
  return "";
}

std::string read_callinfo(const Text& t, DropInfo& d) {
  if (std::string e = need_lines(t, 6); !e.empty()) return e;
  d.name = cut_name(t.line(1));
  long v;
  if (t.num(2, v)) d.link = v == 5 ? DropInfo::Link::Local : DropInfo::Link::Serial;
  if (t.num(5, v)) d.seconds_left = v * 60;
  std::string c = lower(trim(t.line(6)));
  if (c != "color" && c != "mono") return "line 6: '" + t.line(6) + "' is not COLOR or MONO";
  d.ansi = c == "color";
  if (lower(trim(t.line(28))) == "local") d.link = DropInfo::Link::Local;
  if (t.num(31, v)) d.bps = v;
  if (t.num(35, v)) d.node = static_cast<int>(v);
  d.node_named = d.node > 0;
  return "";
}

// Low byte first: the bytes 0x2C 0x01 give 300. The caller must have checked that at + 1 lies
// inside the record.
unsigned u16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// A Pascal String[35]: a length byte, then the text.
std::string pascal(const std::string& b, std::size_t at) {
  // The length byte comes from the file and may be larger than the field, so it is cut to 35
  // before it is used.
  std::size_t n = static_cast<unsigned char>(b[at]);
  if (n > kMaxName) n = kMaxName;
  return b.substr(at + 1, n);
}

std::string read_exitinfo(const std::string& b, DropInfo& d) {
  // The record's size tells the two layouts apart: from 2363 bytes on the longer one is read, from
  // 644 to 2362 the shorter. These checks also cover the fixed offsets used below, so they must
  // come before any read.
  bool ra = b.size() >= 2363;
  if (!ra && b.size() < 644) return "is " + std::to_string(b.size()) + " bytes, too short for an EXITINFO.BBS record";
  unsigned baud = u16(b, 0);
  d.bps = baud;
  d.link = baud == 0 ? DropInfo::Link::Local : DropInfo::Link::Serial;
  std::string name = trim(pascal(b, 241));
  if (ra) {
    // The longer record has a second name at 507, which is used in place of the first unless it is
    // blank.
    std::string handle = trim(pascal(b, 507));
    if (!handle.empty()) name = handle;
    d.ansi = b[675] & 0x08;
    d.seconds_left = static_cast<long>(u16(b, 1293)) * 60;
  } else {
    // Byte 701 exists only in some of the shorter records, so the size is tested before it is
    // read.
    d.ansi = (b[360] & 0x08) || (b.size() >= 903 && b[701] != 0);
    d.seconds_left = static_cast<long>(u16(b, 435)) * 60;
  }
  d.name = cut_name(name);
  return "";
}

// The formats, in the order a folder is searched.
enum class Format { Door32, DoorSys, DorInfo, Chain, SfDoors, CallInfo, ExitInfo, Unknown };

// The name alone decides the format, without regard to case; the contents are not looked at. Any
// name that starts with "dorinfo" and ends in ".def" passes here, whatever stands between.
Format format_of(const std::string& file) {
  std::string b = lower(base_name(file));
  if (b == "door32.sys") return Format::Door32;
  if (b == "door.sys") return Format::DoorSys;
  if (b.rfind("dorinfo", 0) == 0 && b.size() >= 11 && b.substr(b.size() - 4) == ".def") return Format::DorInfo;
  if (b == "chain.txt") return Format::Chain;
  if (b == "sfdoors.dat") return Format::SfDoors;
  if (b == "callinfo.bbs") return Format::CallInfo;
  if (b == "exitinfo.bbs") return Format::ExitInfo;
  return Format::Unknown;
}

const char* format_name(Format f) {
  switch (f) {
    case Format::Door32: return "DOOR32.SYS";
    case Format::DoorSys: return "DOOR.SYS";
    case Format::DorInfo: return "DORINFO.DEF";
    case Format::Chain: return "CHAIN.TXT";
    case Format::SfDoors: return "SFDOORS.DAT";
    case Format::CallInfo: return "CALLINFO.BBS";
    case Format::ExitInfo: return "EXITINFO.BBS";
    default: return "unknown";
  }
}

// The reverse of the mapping in read_dorinfo(), so both must change together: node 12 gives 'b',
// and 'b' is read back as 12. A node outside 1 to 36 gives 0, meaning no such file name.
char dorinfo_digit(int node) {
  if (node >= 1 && node <= 9) return static_cast<char>('0' + node);
  if (node == 10) return '0';
  if (node >= 11 && node <= 36) return static_cast<char>('a' + node - 11);
  return 0;
}

}  // namespace

DropResult read_dropfile(const std::string& path) {
  DropResult r;
  // Set before any reader runs, because read_dorinfo() takes the node from the path.
  r.info.path = path;
  Format f = format_of(path);
  if (f == Format::Unknown) {
    r.error = path +
              ": not a drop file this door reads (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, "
              "CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS or EXITINFO.BBS)";
    return r;
  }
  r.info.format = format_name(f);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.error = path + ": cannot be read: " + std::strerror(errno);
    return r;
  }
  std::string bytes;
  char buf[4096];
  // The last read usually comes up short and sets the fail state, but gcount() still reports its
  // bytes, so the loop takes them. The limit is tested after each block, so a huge file stops the
  // loop early instead of filling memory.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxFileSize) {
      r.error = path + ": too large for a drop file";
      return r;
    }
  }
  std::string why;
  Text text(bytes);
  switch (f) {
    case Format::Door32: why = read_door32(text, r.info); break;
    case Format::DoorSys: why = read_doorsys(text, r.info); break;
    case Format::DorInfo: why = read_dorinfo(text, r.info); break;
    case Format::Chain: why = read_chain(text, r.info); break;
    case Format::SfDoors: why = read_sfdoors(text, r.info); break;
    case Format::CallInfo: why = read_callinfo(text, r.info); break;
    case Format::ExitInfo: why = read_exitinfo(bytes, r.info); break;
    default: break;
  }
  // A caller without a name is refused in one place for all formats, but a reader's own reason
  // comes first.
  if (why.empty() && r.info.name.empty()) why = "names no caller";
  // On an error `info` may be partly filled, so callers must look at `error` before they use it.
  if (!why.empty()) r.error = path + " (" + r.info.format + "): " + why;
  return r;
}

DropResult find_dropfile(const std::string& dir, int node) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
  } else {
    DropResult r;
    r.error = dir + ": cannot be read: " + std::strerror(errno);
    return r;
  }
  std::vector<std::string> wanted = {"door32.sys", "door.sys"};
  // The node's own DORINFO file goes ahead of DORINFO1.DEF, which many BBSes write for all nodes:
  // node 5 looks for dorinfo5.def first. Node 1 is skipped here because its file is in the list
  // below.
  if (char n = dorinfo_digit(node); n && node != 1) wanted.push_back(std::string("dorinfo") + n + ".def");
  for (const char* w : {"dorinfo1.def", "dorinfo.def", "chain.txt", "sfdoors.dat", "callinfo.bbs", "exitinfo.bbs"})
    wanted.emplace_back(w);
  // The wanted names form the outer loop, so their order decides and not the folder's. Names are
  // compared in lower case, but the file is opened under its real spelling. The first match is
  // final: if it cannot be read, its error is returned and no other file is tried.
  for (const std::string& w : wanted)
    for (const std::string& n : names)
      if (lower(n) == w) return read_dropfile(dir + "/" + n);
  DropResult r;
  r.error = dir +
            ": no drop file there (looked for DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, "
            "CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS, EXITINFO.BBS)";
  return r;
}

DropResult load_dropfile(const std::string& path, int node) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    DropResult r;
    r.error = path + ": " + std::strerror(errno);
    return r;
  }
  // The node is needed for the search in a folder; a path to a file is read as it is. Both ways
  // then pass the node check below, which is skipped when the node is 0 or the file does not name
  // one for certain. Node 3 with DORINFO5.DEF is refused, with DORINFO1.DEF it is not.
  DropResult r = S_ISDIR(st.st_mode) ? find_dropfile(path, node) : read_dropfile(path);
  // A BBS that writes one drop file for all its nodes may have written it
  // for another caller since: that caller's name is not this caller's.
  if (r.error.empty() && node > 0 && r.info.node_named && r.info.node != node)
    r.error = r.info.path + " (" + r.info.format + "): names node " + std::to_string(r.info.node) +
              ", and this is node " + std::to_string(node) + ": it is another caller's drop file";
  return r;
}

}  // namespace odk
