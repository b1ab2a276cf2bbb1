// The wall file's reader and the wall screen: whatever a sysop's editor or a
// damaged disk leaves in kvxwall.dat is read and drawn without harm: every
// row of the frame ends at column 79, and nothing is drawn below row 16.
#include <unistd.h>

#include <cstring>

#include "doorkit/kit.h"
#include "flow/wallscreen.h"
#include "scratch.h"
#include "wall/wallfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool in_dir = chdir(scratch_dir().c_str()) == 0;
  if (!in_dir) return 0;
  write_file("kvxwall.dat", data, size);
  kvxwall wall[kWallEntries];
  std::memset(wall, 0x55, sizeof wall);  // every field must be written and ended
  loadwall(wall);
  for (const kvxwall& r : wall) {
    if (std::strlen(r.tcolor) > 19 || std::strlen(r.tmsg) > 79 || std::strlen(r.tdate) > 14 ||
        std::strlen(r.tname) > 19)
      __builtin_trap();
  }
  odk::reset_kit();
  drawwall(wall, "The Scrivelle Wall v2.3 Alpha");
  const odk::Screen& screen = odk::kit().screen;
  static const unsigned char right[16] = {0xBF, 0xB3, 0xB3, 0xB4, 0xB4, 0xB4, 0xB4, 0xB4,
                                          0xB4, 0xB4, 0xB4, 0xB4, 0xB4, 0xB4, 0xB4, 0xD9};
  for (int r = 0; r < 16; ++r)
    if (screen.at(r, 78).ch != right[r] || screen.at(r, 79).ch != ' ') __builtin_trap();
  for (int r = 16; r < odk::kRows; ++r)
    for (int c = 0; c < odk::kCols; ++c)
      if (screen.at(r, c).ch != ' ') __builtin_trap();
  if (screen.row() != 16 || screen.col() != 0) __builtin_trap();
  return 0;
}
