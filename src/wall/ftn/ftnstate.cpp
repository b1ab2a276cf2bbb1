#include "wall/ftn/ftnstate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wall/datafile.h"
#include "wall/ftn/echotext.h"
#include "wall/ftn/seenids.h"
#include "wall/ftn/spool.h"
#include "wall/records.h"
#include "wall/settings.h"
#include "wall/shared.h"

namespace {

const char* const statefile = "kvxwall.ftn";
const char* const header = "kvxwall.ftn 2";

// What an older version's file held besides the read point: the MSGIDs it
// had seen and the entries waiting to be posted, as many as it kept.
constexpr int kOlderSeen = 100, kOlderPending = 128;
struct Older {
  char seen[kOlderSeen][101];
  int nseen;
  spooled pending[kOlderPending];
  int npending;
};
Older older;

// "<kind>\t<field>[\t<field>]" of the line `line`: the fields after `kind`,
// unescaped; false when the line is not that.
bool fields(const char* line, const char* kind, char* a, std::size_t asize, char* b = nullptr, std::size_t bsize = 0,
            char* c = nullptr, std::size_t csize = 0) {
  std::size_t k = std::strlen(kind);
  if (std::strncmp(line, kind, k) != 0 || line[k] != '\t') return false;
  char* outs[3] = {a, b, c};
  std::size_t sizes[3] = {asize, bsize, csize};
  const char* at = line + k + 1;
  for (int f = 0; f < 3 && outs[f]; ++f) {
    const char* tab = std::strchr(at, '\t');
    std::size_t n = tab ? static_cast<std::size_t>(tab - at) : std::strlen(at);
    if (!unescapefield(at, n, outs[f], sizes[f])) return false;
    bool last = f == 2 || !outs[f + 1];
    if (last != !tab) return false;
    at = tab ? tab + 1 : at + n;
  }
  return true;
}

// This version's file, after its first line.
bool readcurrent(ftnstate& s) {
  char line[1200], number[24];
  getfield(line, sizeof line);
  if (!fields(line, "base", s.base, sizeof s.base)) return false;
  getfield(line, sizeof line);
  if (!fields(line, "last", number, sizeof number, s.lastid, sizeof s.lastid)) return false;
  char* end = nullptr;
  s.last = std::strtoul(number, &end, 10);
  if (end == number || *end != '\0' || (s.lastid[0] && !goodmsgid(s.lastid))) return false;
  // The folder's time, when the file has it: a value that is not one is
  // none (the folder is then read as ever).
  getfield(line, sizeof line);
  if (!fields(line, "listed", s.listed, sizeof s.listed) ||
      std::strspn(s.listed, "0123456789.") != std::strlen(s.listed))
    s.listed[0] = '\0';
  return true;
}

// An older version's file, its first line `first` (the base): the read
// point, the serial, the MSGIDs seen, an empty line, then the entries
// waiting, four lines each. Only what is plainly good is kept.
void readolder(ftnstate& s, const char* first) {
  older = Older{};
  copytext(s.base, sizeof s.base, first);
  char line[1040];
  getfield(line, sizeof line);
  char* rest = nullptr;
  s.last = std::strtoul(line, &rest, 10);
  if (*rest == ' ' && goodmsgid(rest + 1)) copytext(s.lastid, sizeof s.lastid, rest + 1);
  getfield(line, sizeof line);  // the serial: the spool keeps its own
  for (;;) {
    getfield(line, sizeof line);
    if (!line[0]) break;
    if (older.nseen < kOlderSeen && goodmsgid(line)) copytext(older.seen[older.nseen++], sizeof older.seen[0], line);
  }
  while (older.npending < kOlderPending) {
    spooled& p = older.pending[older.npending];
    getfield(p.msgid, sizeof p.msgid);
    if (!p.msgid[0]) break;
    getfield(p.color, sizeof p.color);
    getfield(p.msg, sizeof p.msg);
    getfield(p.name, sizeof p.name);
    if (goodmsgid(p.msgid)) ++older.npending;
  }
}

void writecontent(const void* what) { ofile << *static_cast<const std::string*>(what); }

// What an older file held moves to where this version keeps it, then the
// file is written anew: false when it cannot all be.
bool moveolder(const ftnstate& s) {
  for (int k = 0; k < older.nseen; ++k) noteid(older.seen[k]);
  for (int k = 0; k < older.npending; ++k) noteid(older.pending[k].msgid);
  if (!saveids()) return false;
  for (int k = 0; k < older.npending; ++k)
    if (!spoolwrite(older.pending[k])) return false;
  std::string text = ftnstatetext(s);
  return replacefile(statefile, writecontent, &text, false, true);
}

}  // namespace

bool readftnstate(ftnstate& s) {
  s = ftnstate{};
  char mine[1040];
  areakey(settings().echo, mine, sizeof mine);
  DataFile got = readdata(statefile, true);
  if (got != DataFile::Read) {
    copytext(s.base, sizeof s.base, mine);
    return got == DataFile::Missing;
  }
  char first[1040];
  getfield(first, sizeof first);
  bool current = std::strcmp(first, header) == 0;
  bool good = true;
  if (current)
    good = readcurrent(s);
  else
    readolder(s, first);
  ifile.str("");
  if (!good) {
    console("reads the area again from its start:", statefile, "it is damaged (what was taken is not taken twice)");
    s = ftnstate{};
  }
  // Another base: its import starts afresh. The base is known by where it
  // really is, however the settings spell it (and as older versions wrote
  // it, by its spelling).
  char given[1040];
  std::snprintf(given, sizeof given, "%s:%s", settings().echo.kindtext, settings().echo.base);
  if (std::strcmp(mine, s.base) != 0 && std::strcmp(given, s.base) != 0) {
    s.last = 0;
    s.lastid[0] = '\0';
  }
  copytext(s.base, sizeof s.base, mine);
  if (!current && !moveolder(s)) {
    console("cannot read", statefile, "an older version's file cannot be moved on yet: the import waits");
    return false;
  }
  return true;
}

std::string ftnstatetext(const ftnstate& s) {
  char number[24];
  std::snprintf(number, sizeof number, "%lu", s.last);
  std::string text = std::string(header) + "\nbase\t";
  escapefield(text, s.base);
  text += "\nlast\t";
  text += number;
  text += '\t';
  escapefield(text, s.lastid);
  if (s.listed[0]) {
    text += "\nlisted\t";
    escapefield(text, s.listed);
  }
  return text + "\n";
}
