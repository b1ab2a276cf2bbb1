// The banned-word list's reader and the refusal rule. The input is the list
// file; its last 80 bytes are also tried as a message.
#include <unistd.h>

#include <cstring>

#include "scratch.h"
#include "wall/words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool in_dir = chdir(scratch_dir().c_str()) == 0;
  if (!in_dir) return 0;
  write_file("kvxwall.cus", data, size);
  loadcuss();
  if (kuss < 0 || kuss > kWordSlots) __builtin_trap();
  char msg[79] = {};
  std::size_t n = size < 78 ? size : 78;
  std::memcpy(msg, data + size - n, n);
  cussing(msg);
  cussing("");
  return 0;
}
