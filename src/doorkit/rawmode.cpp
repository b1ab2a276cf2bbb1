#include "doorkit/rawmode.h"

#include <termios.h>
#include <unistd.h>

#include "doorkit/kit.h"

namespace odk {

void raw_mode() {
  Kit& k = kit();
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &k.saved_tty) != 0) return;
  termios raw = k.saved_tty;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: what the caller typed before the door started
  // is the caller's first keys.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) k.tty_fd = STDIN_FILENO;
}

void restore_terminal() {
  Kit& k = kit();
  if (k.tty_fd >= 0) {
    tcsetattr(k.tty_fd, TCSANOW, &k.saved_tty);  // not TCSADRAIN: a stalled terminal never drains
    k.tty_fd = -1;
  }
}

}  // namespace odk
