#include "flow/text.h"

#include <cstring>

#include "doorkit/doorkit.h"

namespace {
// "-=" 39 times and a closing "-": 79 characters.
const char* const separator = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";
}  // namespace

void center(const char* text) {
  std::size_t length = std::strlen(text);
  // A text wider than the screen starts at the left edge.
  unsigned char pad = length < 79 ? static_cast<unsigned char>((79 - length) / 2) : 0;
  od_repeat(' ', pad);
  od_printf("%s", text);
  od_printf("\n\r");
}

void brokenline() { center(separator); }

void hitakey() {
  od_clr_line();
  od_printf("\n\r");
  od_clr_line();
  od_printf("`bright blue`[Hit a key]:");
  od_get_key(TRUE);
}

void ansicheck() {
  if (od_control.user_ansi) return;
  od_printf("\n\r\n\rSorry, but this door only supports ANSI capabilities at this time..\n\r");
  hitakey();
  od_exit(0, FALSE);
}
