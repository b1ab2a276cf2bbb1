#include "doorkit/probe.h"

#include <algorithm>
#include <cstring>

namespace odk {
namespace {

// Device attributes we know, and what each terminal repeats. Only answers
// that name one terminal, or terminals that all repeat, turn REP on: a
// plain VT100 or VT102 answer is given as well by terminals without REP
// (the Linux console, rxvt, older PuTTY, qodem's VT modes).
struct KnownDa {
  const char* answer;
  bool prefix;  // the answer starts so (the rest is a version)
  const char* name;
  Repeat utf8, cp437;
};
constexpr KnownDa kKnown[] = {
    // CTerm (SyncTERM) and IcyTerm spell their name in ASCII codes after
    // '=', then their version. Both are byte terminals that repeat any
    // character they show.
    {"=67;84;101;114;109", true, "SyncTERM", Repeat::Any, Repeat::Any},
    {"=73;99;121;84;101;114;109", true, "IcyTerm", Repeat::Any, Repeat::Any},
    // fTelnet drops REP.
    {"?50;86;84;88", false, "fTelnet", Repeat::None, Repeat::None},
    // Windows Terminal up to 1.17 and EtherTerm: 1.16 garbled repeated
    // block characters, also on a CP437 line a BBS converts for it, so
    // only ASCII characters are repeated for either.
    {"?1;0", false, "Windows Terminal or EtherTerm", Repeat::Ascii, Repeat::Ascii},
    {"?61;6;7;22;23;24;28;32;42", false, "Windows Terminal", Repeat::Any, Repeat::Any},
    {"?61;4;6;7;14;21;22;23;24;28;32;42", true, "Windows Terminal", Repeat::Any, Repeat::Any},
    // VTE (GNOME Terminal and others), 0.54 to 0.74, then from 0.75.90.
    {"?65;1;9", false, "VTE", Repeat::Any, Repeat::Any},
    {"?61;1;21;22;28", false, "VTE", Repeat::Any, Repeat::Any},
    {"?61;1;4;21;22;28", false, "VTE", Repeat::Any, Repeat::Any},
    // xterm as a VT420, its default; before patch 357 it repeated only
    // Latin-1 characters.
    {"?64;1;2;6;9;15;16;17;18;21;22;28", false, "xterm", Repeat::Latin1, Repeat::Latin1},
    {"?1;2", false, "VT100-compatible", Repeat::None, Repeat::None},
    {"?6", false, "VT102-compatible", Repeat::None, Repeat::None},
    {"?62;1;6", false, "VT220-compatible", Repeat::None, Repeat::None},
};

// "=67;84;101;114;109;1;156" after the name's codes: the version, "1.156".
std::string version_after(const std::string& da, std::size_t name_len) {
  if (da.size() <= name_len + 1 || da[name_len] != ';') return "";
  std::string v = da.substr(name_len + 1);
  std::replace(v.begin(), v.end(), ';', '.');
  return v;
}

// "row;col" as two numbers from 1 to 999.
bool position(const std::string& params, int& row, int& col) {
  int n[2] = {0, 0};
  int which = 0;
  bool digits = false;
  for (char c : params) {
    if (c == ';' && which == 0 && digits) {
      which = 1;
      digits = false;
    } else if (c >= '0' && c <= '9' && n[which] < 1000) {
      n[which] = n[which] * 10 + (c - '0');
      digits = true;
    } else {
      return false;
    }
  }
  if (which != 1 || !digits || n[0] < 1 || n[1] < 1 || n[0] > 999 || n[1] > 999) return false;
  row = n[0];
  col = n[1];
  return true;
}

const char* repeat_word(Repeat r) { return r == Repeat::None ? "REP off" : "REP on"; }

}  // namespace

TermIdentity identify_terminal(const std::string& da) {
  for (const KnownDa& k : kKnown) {
    std::size_t len = std::strlen(k.answer);
    bool match = k.prefix ? da.compare(0, len, k.answer) == 0 && (da.size() == len || da[len] == ';') : da == k.answer;
    if (!match) continue;
    TermIdentity id{k.name, k.utf8, k.cp437};
    if (k.prefix && k.answer[0] == '=') {
      std::string v = version_after(da, len);
      if (!v.empty()) id.name += " " + v;
    }
    return id;
  }
  return TermIdentity{};
}

std::string probe_request() {
  return "\r\xC2\xA0\x1b[6n"      // U+00A0, then where the cursor is
         "\r  "                   // the character erased
         "\x1b[c"                 // device attributes
         "\x1b[999;999H\x1b[6n";  // the bottom-right corner: the size
}

long probe_wait_ms(long bps) {
  constexpr long kBase = 2000, kMost = 5000;
  constexpr long kAnswerBytes = 64;  // the longest answers: 27 bytes of CTerm's and two positions
  if (bps <= 0 || bps >= 9600) return kBase;
  long bytes = static_cast<long>(probe_request().size()) + kAnswerBytes;
  long line_ms = bytes * 10 * 1000 / bps;  // 10 bits a byte
  return std::min(kMost, kBase + 2 * line_ms);
}

long probe_first_ms(long bps) {
  constexpr long kFast = 300;        // a round trip on any line a caller dials in on today
  constexpr long kSlow = 150;        // on a slow line, on top of the line's own time
  constexpr long kAnswerBytes = 48;  // the answers as most terminals give them (CTerm's: 43)
  if (bps <= 0 || bps >= 9600) return kFast;
  long bytes = static_cast<long>(probe_request().size()) + kAnswerBytes;
  return kSlow + bytes * 10 * 1000 / bps;  // 10 bits a byte
}

void ProbeAnswers::take(const Report& r) {
  if (done_) return;
  if (r.final == 'c') {
    if (!found_.have_da) {
      found_.have_da = true;
      found_.da = r.params;
    }
    found_.answered = true;
    return;
  }
  int row = 0, col = 0;
  if (r.final != 'R' || !position(r.params, row, col)) return;
  found_.answered = true;
  // The first position tells the charset, unless the device attributes
  // have already come: then it is the last answer, the size (the first
  // was lost).
  if (positions_++ == 0 && !found_.have_da) {
    found_.charset = col == 2 ? TermFound::Cs::Utf8 : col == 3 ? TermFound::Cs::Cp437 : TermFound::Cs::Unknown;
    return;
  }
  found_.rows = row;
  found_.cols = col;
  done_ = true;
}

TermSummary decide_terminal(const TermFound& f) {
  TermSummary t;
  if (!f.answered) {
    t.how = "no answer";
    return t;
  }
  t.charset = f.charset == TermFound::Cs::Utf8 ? Charset::Utf8 : Charset::Cp437;
  t.how = f.charset == TermFound::Cs::Unknown ? "no charset in the answer" : "the terminal's answer";
  t.rows = f.rows;
  t.cols = f.cols;
  if (f.have_da) {
    TermIdentity id = identify_terminal(f.da);
    t.repeat = t.charset == Charset::Utf8 ? id.repeat_utf8 : id.repeat_cp437;
    // An answer we do not know is shown as it came, printable bytes only.
    std::string shown;
    for (char c : f.da)
      if (c >= 0x20 && c < 0x7F) shown += c;
    t.name = id.name;
    if (id.name.empty()) t.detail = "device attributes " + shown + "c";
  } else {
    t.detail = "no device attributes";
  }
  return t;
}

std::string describe(const TermSummary& t) {
  std::string s = t.charset == Charset::Utf8 ? "UTF-8" : "CP437";
  if (!t.how.empty()) s += " (" + t.how + ")";
  if (!t.name.empty() || !t.detail.empty()) s += ", " + (t.name.empty() ? t.detail : t.name);
  s += ", ";
  s += repeat_word(t.repeat);
  if (t.rows > 0) s += ", " + std::to_string(t.cols) + "x" + std::to_string(t.rows);
  return s;
}

std::string describe_short(const TermSummary& t) {
  std::string s = t.charset == Charset::Utf8 ? "UTF-8" : "CP437";
  // A known terminal's first word, without its version, short enough for
  // the line ("VT100-compatible" is "VT100").
  std::string name = t.name.substr(0, t.name.find_first_of(" -"));
  if (!name.empty()) s += " " + name.substr(0, 12);
  if (t.repeat != Repeat::None) s += " REP";
  return s;
}

}  // namespace odk
