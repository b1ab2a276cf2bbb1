// Line input as a state machine: keys in, the text and its echo out.
#pragma once

#include <string>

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
