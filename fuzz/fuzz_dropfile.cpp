// Drop-file parsers: the first byte picks the format, the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "doorkit/dropfile.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"DOOR32.SYS",  "door.sys",     "DORINFO3.DEF", "chain.txt",
                                       "SFDOORS.DAT", "callinfo.bbs", "EXITINFO.BBS"};
  if (size < 1) return 0;
  const std::string& dir = scratch_dir();
  // The modulus must match the number of names; a first byte of 9 picks DORINFO3.DEF.
  std::string path = dir + "/" + kNames[data[0] % 7];
  write_file(path, data + 1, size - 1);
  odk::DropResult r = odk::read_dropfile(path);
  // Success promises a name that od_control.user_name can hold.
  if (r.error.empty() && (r.info.name.empty() || r.info.name.size() > 35)) __builtin_trap();
  odk::find_dropfile(dir, data[0] % 40);
  // The folder is shared by later inputs, so a leftover file could be found by their find_dropfile
  // call.
  std::remove(path.c_str());
  return 0;
}
