/*
 * Gives the door its typed keys, one at a time or as an edited line. Both ways take decoded keys
 * from wait_key; the line editor only changes the buffer and gathers echo text, which od_input_str
 * sends after each key.
 */
#include "doorkit/input.h"

#include "doorkit/control.h"
#include "doorkit/ending.h"
#include "doorkit/kit.h"
#include "doorkit/loop.h"
#include "doorkit/output.h"

namespace odk {

LineEditor::LineEditor(char* buffer, int maximum, unsigned char lowest, unsigned char highest)
    : buffer_(buffer), maximum_(maximum < 0 ? 0 : maximum), lowest_(lowest), highest_(highest) {
  // Written even when `maximum` is 0 or below, so the buffer needs at least one byte.
  buffer_[0] = '\0';
}

bool LineEditor::feed(const Key& key, std::string& echo) {
  switch (key.type) {
    case KeyType::Enter: echo += "\n\r"; return true;
    case KeyType::Backspace:
      if (length_ > 0) {
        buffer_[--length_] = '\0';
        echo += "\b \b";
      }
      return false;
    case KeyType::Char:
      // With `maximum` 3, a fourth character is neither stored nor echoed, which keeps the last
      // byte for the NUL.
      if (key.ch >= lowest_ && key.ch <= highest_ && length_ < maximum_) {
        buffer_[length_++] = static_cast<char>(key.ch);
        buffer_[length_] = '\0';
        echo += static_cast<char>(key.ch);
      }
      return false;
    default: return false;  // Escape, arrows and the like are ignored
  }
}

}  // namespace odk

using namespace odk;

char od_get_key(int wait) {
  Kit& k = kit();
  if (!wait) {
    if (!k.keys.has_key()) step(0);  // only looks
    end_if_requested();
    if (!k.keys.has_key()) {
      // Checked only once the queue is empty, so keys that arrived before the line went are still
      // handed out.
      if (k.line_gone) end_call(OD_EXIT_CARRIER_LOST);
      return 0;
    }
  }
  Key key = wait_key();
  switch (key.type) {
    case KeyType::Char: return static_cast<char>(key.ch);
    case KeyType::Enter: return '\r';
    case KeyType::Backspace: return 8;
    case KeyType::Escape: return 27;
    // An arrow gives 0 too, so 0 without waiting does not prove that nothing was typed.
    default: return 0;
  }
}

void od_input_str(char* buffer, int maximum, unsigned char lowest, unsigned char highest) {
  LineEditor editor(buffer, maximum, lowest, highest);
  for (;;) {
    Key key = wait_key();
    std::string echo;
    bool done = editor.feed(key, echo);
    put_bytes(echo.data(), echo.size());
    if (done) return;
  }
}
