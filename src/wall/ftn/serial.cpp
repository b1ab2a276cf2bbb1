#include "wall/ftn/serial.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wall/datafile.h"
#include "wall/ftn/echobase.h"
#include "wall/ftn/spool.h"
#include "wall/settings.h"
#include "wall/shared.h"

namespace {

const char* const serialfile = "kvxwall.ser";
constexpr int kAddresses = 64;                // origin addresses one folder has used, at most
constexpr unsigned long kTop = 0xFFFFFFFFul;  // a serial has 32 bits
constexpr std::size_t kMaxSerialFile = 16 * 1024;

struct Serials {
  int count = 0;
  char address[kAddresses][64];
  unsigned long last[kAddresses];
};

void writeserials(const void* what) {
  const Serials& s = *static_cast<const Serials*>(what);
  char line[100];
  for (int k = 0; k < s.count; ++k) {
    std::snprintf(line, sizeof line, "%s\t%08lx", s.address[k], s.last[k]);
    putline(line);
  }
}

// Reads the file into `s`: false when it is there and cannot be read. A
// line that is not "<address> <TAB> <8 hex digits>" is passed over.
bool readserials(Serials& s) {
  s = Serials{};
  DataFile got = readdata(serialfile, true, kMaxSerialFile);
  if (got == DataFile::Missing) return true;
  if (got != DataFile::Read) return false;
  char line[100];
  for (;;) {
    getfield(line, sizeof line);
    if (!line[0] && ifile.eof()) break;
    char* tab = std::strchr(line, '\t');
    if (!tab || tab == line || std::strlen(tab + 1) != 8 || s.count == kAddresses) continue;
    char* end = nullptr;
    unsigned long v = std::strtoul(tab + 1, &end, 16);
    if (*end) continue;
    *tab = '\0';
    copytext(s.address[s.count], sizeof s.address[0], line);
    s.last[s.count++] = v;
  }
  ifile.str("");
  return true;
}

// The serial of `msgid` when it is "<address> <8 hex digits>".
bool serialof(const char* address, const char* msgid, unsigned long& serial) {
  std::size_t n = std::strlen(address);
  if (std::strncmp(msgid, address, n) != 0 || msgid[n] != ' ' || std::strlen(msgid + n + 1) != 8) return false;
  char* end = nullptr;
  serial = std::strtoul(msgid + n + 1, &end, 16);
  return *end == '\0';
}

// Where a missing file starts: past every serial the spool of the door's
// own has used (its entries and the last one sent). False when it is there
// and cannot be listed.
bool spoolfloor(unsigned long& floor, bool& any) {
  const char* why = nullptr;
  int fd = openspool(false, &why);
  any = false;
  if (fd < 0) return true;  // none, or not the door's own: nothing of it counts
  SpoolListing l = listspool(fd);
  close(fd);
  any = l.any;
  floor = l.top;
  return l.whole;
}

// Where a missing file starts for `address` too: past every serial of its
// MSGIDs the message base holds (this system's own posts, which the tosser
// has not purged). The whole base is read, once, when the file is lost.
// False when the base cannot be read.
bool basefloor(const char* address, unsigned long& floor, bool& any) {
  struct Highest {
    const char* address;
    unsigned long top;
    bool any;
  } h{address, 0, false};
  const char* why = nullptr;
  bool read = readmessages(
      settings().echo.kind, settings().echo.base, 0,
      [](const echomsg& m, void* ctx) {
        Highest& seen = *static_cast<Highest*>(ctx);
        unsigned long v = 0;
        if (!serialof(seen.address, m.msgid, v)) return true;
        if (!seen.any || v > seen.top) seen.top = v;
        seen.any = true;
        return true;
      },
      &h, &why);
  if (read && h.any && (!any || h.top > floor)) {
    floor = h.top;
    any = true;
  }
  return read;
}

}  // namespace

bool nextserial(const char* address, unsigned long& serial) {
  static Serials s;
  if (!readserials(s)) {
    console("leaves out the export of entries:", serialfile, "it cannot be read, so no MSGID is safe to hand out");
    return false;
  }
  int at = 0;
  while (at < s.count && std::strcmp(s.address[at], address) != 0) ++at;
  unsigned long now = static_cast<unsigned long>(std::time(nullptr)) & kTop;
  bool known = at < s.count;
  unsigned long floor = 0;
  bool any = false;
  if (!known && !spoolfloor(floor, any)) {
    console("leaves out the export of entries:", "kvxwall.out", "it cannot be listed, so no MSGID is safe to hand out");
    return false;
  }
  if (!known && !basefloor(address, floor, any)) {
    console("leaves out the export of entries:", settings().echo.base,
            "it cannot be read, so no MSGID is safe to hand out");
    return false;
  }
  if (known) {
    floor = s.last[at];
    any = true;
  }
  if (any && floor == kTop) {
    console("leaves out the export of entries:", serialfile, "this address has used every serial a MSGID can have");
    return false;
  }
  serial = any && floor >= now ? floor + 1 : now;
  if (!known) {
    if (s.count == kAddresses) s.count--;  // the last line gives way
    at = s.count++;
    copytext(s.address[at], sizeof s.address[0], address);
  }
  s.last[at] = serial;
  // On disk before the MSGID is used: no crash hands the same one out again.
  if (!replacefile(serialfile, writeserials, &s, false, true)) return false;
  return true;
}

bool lastserial(const char* address, unsigned long& last) {
  static Serials s;
  for (int tries = 0; tries < 2; ++tries) {
    if (!readserials(s)) return false;
    for (int k = 0; k < s.count; ++k) {
      if (std::strcmp(s.address[k], address) != 0) continue;
      last = s.last[k];
      return true;
    }
    // None kept for it yet (entries an older version spooled): the line is
    // made as an add makes it, past the clock, the spool and the base.
    unsigned long next = 0;
    if (!nextserial(address, next)) return false;
  }
  return false;
}

bool handedout(const char* address, const char* msgid, unsigned long last) {
  unsigned long serial = 0;
  return serialof(address, msgid, serial) && serial <= last;
}
