// The sysop's console: a terminal of the door's own that mirrors a remote
// caller's screen with a status line below it, and the sysop's keyboard.
#pragma once

#include <memory>
#include <string>

#include "doorkit/keys.h"
#include "doorkit/line.h"
#include "doorkit/render.h"
#include "doorkit/screen.h"

namespace odk {

class Console {
 public:
  // Starts the console on the door's own terminal.
  void start(int in_fd, int out_fd, Charset charset);
  bool on() const { return line_ != nullptr; }
  Line* line() { return line_.get(); }

  // Brings the console up to the caller's screen and `status` when it has
  // taken what it was sent before; false when its terminal is gone.
  bool update(const Screen& screen, const std::string& status);

  // The last bytes: the cursor below everything shown, for the shell that
  // takes the terminal back.
  void finish(const Screen& screen);
  // The terminal is gone: the call goes on without it.
  void stop() { line_.reset(); }

  KeyDecoder keys;  // the sysop's keyboard

 private:
  std::unique_ptr<Line> line_;
  Renderer view_;
};

// After the call, a terminal the sysop goes on using gets its cursor below
// everything shown from `last_row` (0-based) on, in the default colour, so
// that the shell's prompt lands there.
std::string park(const Screen& s, int last_row);

constexpr int kStatusRow = kRows - 1;  // the console's status line, 0-based

}  // namespace odk
