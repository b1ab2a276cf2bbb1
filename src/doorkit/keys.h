// Turns the bytes a caller's terminal sends into keys.
//
// A state machine fed one byte at a time, with the time passed in, so that a
// sequence split across reads still decodes and tests never sleep. Terminal
// escape sequences (CSI and SS3) become keys or are dropped whole; a lone
// Escape is known only once its timeout has passed. CR, LF, CR LF and CR NUL
// are each one Enter; BS and DEL are each Backspace. With UTF-8 input on, a
// multi-byte character becomes its CP437 byte, or nothing when CP437 has none.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace odk {

enum class KeyType {
  Char,  // `ch` holds the CP437 byte (control bytes included)
  Enter,
  Backspace,
  Escape,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  Insert,
  Delete,
  PageUp,
  PageDown,
};

struct Key {
  KeyType type = KeyType::Char;
  std::uint8_t ch = 0;
  bool operator==(const Key& o) const { return type == o.type && ch == o.ch; }
};

class KeyDecoder {
 public:
  // How long a lone ESC waits for the rest of a sequence. At 2400 bps a
  // three-byte sequence takes 13 ms; telnet and modems can split it far more.
  static constexpr long kEscapeTimeoutMs = 400;

  void set_utf8(bool on) { utf8_ = on; }

  // Feeds one byte received at `now_ms`.
  void feed(std::uint8_t byte, long now_ms);
  // Lets time pass: resolves a lone ESC once its timeout is over.
  void tick(long now_ms);
  // Milliseconds until tick() could produce a key, or -1 when nothing waits.
  long wait_hint(long now_ms) const;

  bool has_key() const { return !keys_.empty(); }
  void push_key(const Key& k) { keys_.push_back(k); }  // a key from elsewhere (the sysop's keyboard)
  Key next_key();  // requires has_key()

 private:
  enum class State { Ground, Escape, Csi, Ss3, Utf8 };

  void ground(std::uint8_t byte);
  void finish_csi(std::uint8_t final);
  void push(KeyType t, std::uint8_t ch = 0) { keys_.push_back(Key{t, ch}); }

  State state_ = State::Ground;
  bool after_cr_ = false;  // the last byte was CR: a following LF or NUL is part of it
  bool utf8_ = false;
  long escape_since_ = 0;  // when the pending ESC arrived
  std::string params_;     // parameter bytes of the CSI sequence being read
  char32_t code_point_ = 0;
  int utf8_left_ = 0;      // continuation bytes still expected
  std::deque<Key> keys_;
};

}  // namespace odk
