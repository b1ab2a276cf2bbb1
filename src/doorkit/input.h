// Line input as a state machine: keys in, the text and its echo out.
#pragma once

#include <string>

#include "doorkit/control.h"
#include "doorkit/keys.h"

namespace odk {

class LineEditor {
 public:
  // Edits into `buffer`, which has room for `maximum` characters and the NUL.
  LineEditor(char* buffer, int maximum, unsigned char lowest, unsigned char highest);

  // Takes one key; true once Enter has ended the input. What the caller
  // must see of it is appended to `echo`.
  bool feed(const Key& key, std::string& echo);

  int length() const { return length_; }

 private:
  char* buffer_;
  int maximum_;
  unsigned char lowest_, highest_;
  int length_ = 0;
};

}  // namespace odk

// The door's operations this file gives (gathered by doorkit/doorkit.h).

// Waits for a key (wait TRUE) or looks for one (wait FALSE, 0 if none) and
// returns it without echo: the character typed, '\r' for Enter, 8 for
// Backspace (also DEL), 27 for Escape, 0 for keys without a character
// (arrows and the like).
char od_get_key(int wait);

// Line input with echo into `buffer` (at least `maximum` + 1 bytes): keeps
// characters from `lowest` to `highest`, up to `maximum` of them; Backspace
// erases; Enter ends the input and prints "\n\r".
void od_input_str(char* buffer, int maximum, unsigned char lowest, unsigned char highest);
