// Turns the bytes a caller's terminal sends into keys.
//
// A state machine fed one byte at a time, with the time passed in, so that a
// sequence split across reads still decodes and tests never sleep. Terminal
// escape sequences (CSI and SS3) become keys or are dropped whole; a lone
// Escape is known only once its timeout has passed. CR, LF, CR LF and CR NUL
// are each one Enter; BS and DEL are each Backspace.
//
// Input takes UTF-8 and CP437 alike, whatever the output charset: a valid
// UTF-8 sequence of two or more bytes is one character (its CP437 byte, or
// nothing when CP437 has none); any other byte is a CP437 character. Overlong
// forms, surrogates and code points past U+10FFFF are not valid, so their
// bytes are CP437 characters: no ASCII byte (a backquote, a slash) can be
// typed through them. A lead byte whose sequence never finishes is a CP437
// character once the escape timeout has passed.
//
// A terminal's answers to queries (cursor position, device attributes) are
// never keys, whenever they come: they are kept as reports while the kit
// asks for them, and dropped otherwise, with the NUL some terminals send
// after their device attributes.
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

// A terminal's answer to a query: a cursor position report (ESC[r;cR) or
// device attributes (ESC[?...c, ESC[=...c, ...). `params` holds the bytes
// between CSI and the final byte, prefix included.
struct Report {
  std::uint8_t final = 0;  // 'R' or 'c'
  std::string params;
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
  // Keys typed ahead and not yet taken; more are dropped, so a caller who
  // floods the line costs no more memory than this.
  static constexpr std::size_t kMaxTypeahead = 256;

  // Feeds one byte received at `now_ms`.
  void feed(std::uint8_t byte, long now_ms);
  // Lets time pass: resolves a lone ESC once its timeout is over.
  void tick(long now_ms);
  // Milliseconds until tick() could produce a key, or -1 when nothing waits.
  long wait_hint(long now_ms) const;

  bool has_key() const { return !keys_.empty(); }
  void push_key(const Key& k) {  // a key from elsewhere (the sysop's keyboard)
    if (keys_.size() < kMaxTypeahead) keys_.push_back(k);
  }
  Key next_key();  // requires has_key()

  // Keeps the terminal's answers that come from now on (up to a few), or
  // with `on` false drops them and any kept.
  void collect_reports(bool on) {
    collecting_ = on;
    if (!on) reports_.clear();
  }
  bool has_report() const { return !reports_.empty(); }
  Report next_report();  // requires has_report()

 private:
  enum class State { Ground, Escape, Csi, Ss3, Utf8 };

  // One function a state, for the byte `feed` got in that state; those
  // that return say whether the byte was taken afresh (from the ground
  // state, so that a sequence it starts is timed from it).
  void ground(std::uint8_t byte);
  bool after_escape(std::uint8_t byte);
  void in_csi(std::uint8_t byte);
  void after_ss3(std::uint8_t byte);
  bool in_utf8(std::uint8_t byte);
  void finish_csi(std::uint8_t final);
  void push(KeyType t, std::uint8_t ch = 0) { push_key(Key{t, ch}); }
  bool pending() const;  // a sequence is waiting for more bytes or its timeout
  void start_utf8(std::uint8_t lead);
  void give_up_utf8();  // the held bytes of a sequence that broke are CP437 characters

  State state_ = State::Ground;
  bool after_cr_ = false;      // the last byte was CR: a following LF or NUL is part of it
  bool after_da_ = false;      // the last bytes were device attributes: a following NUL is part of them
  bool overflow_ = false;      // the CSI sequence being read is too long to be anything: dropped whole
  long escape_since_ = 0;      // when the pending ESC (or UTF-8 lead byte) arrived
  std::string params_;         // parameter bytes of the CSI sequence being read
  std::uint8_t held_[4] = {};  // the bytes of the UTF-8 sequence being read
  int held_n_ = 0;
  int utf8_left_ = 0;                             // continuation bytes still expected
  std::uint8_t next_lo_ = 0x80, next_hi_ = 0xBF;  // the range the next byte must be in
  std::deque<Key> keys_;
  bool collecting_ = false;
  std::deque<Report> reports_;
};

}  // namespace odk
