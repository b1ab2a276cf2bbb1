// The door's state files and the sysop's settings, as another hand, a
// crash or a full disk may leave them: its first byte picks the reader,
// the rest is the file. kvxwall.ini, kvxwall.ftn, kvxwall.ids, kvxwall.ser,
// the log that -remove reads back, and the tosser's busy file are each
// read without harm, and what comes out fits where it goes.
#include <unistd.h>

#include <cstring>

#include "scratch.h"
#include "wall/ftn/busyfile.h"
#include "wall/ftn/ftnstate.h"
#include "wall/ftn/seenids.h"
#include "wall/ftn/serial.h"
#include "wall/moderate.h"
#include "wall/settings.h"
#include "wall/wallfile.h"

namespace {

void settingsfile() {
  resetsettings();
  const doorsettings& s = settings();
  if (std::strlen(s.echo.base) >= sizeof s.echo.base || std::strlen(s.echo.address) >= sizeof s.echo.address ||
      std::strlen(s.echo.area) >= sizeof s.echo.area || std::strlen(s.exports.ansi) >= sizeof s.exports.ansi)
    __builtin_trap();
  if (s.echo.on && (!s.echo.address[0] || !s.echo.area[0])) __builtin_trap();
}

void statefile() {
  resetsettings();
  ftnstate s;
  readftnstate(s);
  if (std::strlen(s.base) >= sizeof s.base || std::strlen(s.lastid) >= sizeof s.lastid) __builtin_trap();
}

void idsfile() {
  resetids();
  seenid("2:999/2 00000001");
  noteid("2:999/2 00000002");
  if (!seenid("2:999/2 00000002")) __builtin_trap();
  dropids();
}

void serialfile() {
  unsigned long before = 0, after = 0;
  if (nextserial("2:999/1", before) && nextserial("2:999/1", after) && after <= before) __builtin_trap();
}

void logfile() {
  // -remove reads the log back for the entry that fell off the wall.
  kvxwall wall[kWallEntries];
  loadwall(wall);
  removeentry(kWallEntries);
}

void busyfile() {
  int fd = takebusy("busy.flag", false);
  givebusy(fd, "busy.flag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool in_dir = chdir(scratch_dir().c_str()) == 0;
  if (!in_dir || size == 0) return 0;
  static const struct {
    const char* name;
    void (*read)();
  } readers[] = {{"kvxwall.ini", settingsfile}, {"kvxwall.ftn", statefile}, {"kvxwall.ids", idsfile},
                 {"kvxwall.ser", serialfile},   {"kvxwall.log", logfile},   {"busy.flag", busyfile}};
  const auto& r = readers[data[0] % (sizeof readers / sizeof readers[0])];
  write_file(r.name, data + 1, size - 1);
  r.read();
  unlink(r.name);
  return 0;
}
