#include "doorkit/keys.h"

#include "doorkit/cp437.h"

namespace odk {
namespace {
// Longer sequences are dropped whole; a terminal's longest answers (a
// CTerm or IcyTerm device attributes, about 30 bytes) fit.
constexpr std::size_t kMaxParams = 48;
constexpr std::size_t kMaxReports = 8;  // answers kept while the kit asks

// The final bytes that name the same cursor keys after CSI and after SS3.
struct CursorKey {
  std::uint8_t final;
  KeyType key;
};
constexpr CursorKey kCursorKeys[] = {
    {'A', KeyType::Up},   {'B', KeyType::Down}, {'C', KeyType::Right},
    {'D', KeyType::Left}, {'H', KeyType::Home}, {'F', KeyType::End},
};

// The cursor key `final` names, or false.
bool cursor_key(std::uint8_t final, KeyType& key) {
  for (const CursorKey& c : kCursorKeys)
    if (c.final == final) {
      key = c.key;
      return true;
    }
  return false;
}
}  // namespace

Key KeyDecoder::next_key() {
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

Report KeyDecoder::next_report() {
  Report r = reports_.front();
  reports_.pop_front();
  return r;
}

bool KeyDecoder::pending() const { return state_ != State::Ground; }

void KeyDecoder::tick(long now_ms) {
  if (!pending() || now_ms - escape_since_ < kEscapeTimeoutMs) return;
  switch (state_) {
    case State::Escape: push(KeyType::Escape); break;
    case State::Utf8: give_up_utf8(); break;
    default:
      params_.clear();  // an escape sequence that never finished: dropped
      break;
  }
  state_ = State::Ground;
}

long KeyDecoder::wait_hint(long now_ms) const {
  if (!pending()) return -1;
  long left = kEscapeTimeoutMs - (now_ms - escape_since_);
  return left > 0 ? left : 0;
}

// The first continuation byte of a lead is narrowed so that overlong forms
// (E0 80-9F, F0 80-8F), surrogates (ED A0-BF) and code points past U+10FFFF
// (F4 90-BF) do not decode.
void KeyDecoder::start_utf8(std::uint8_t lead) {
  held_[0] = lead;
  held_n_ = 1;
  utf8_left_ = lead <= 0xDF ? 1 : lead <= 0xEF ? 2 : 3;
  next_lo_ = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  next_hi_ = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  state_ = State::Utf8;
}

void KeyDecoder::give_up_utf8() {
  for (int n = 0; n < held_n_; ++n) push(KeyType::Char, held_[n]);
  held_n_ = 0;
}

void KeyDecoder::feed(std::uint8_t byte, long now_ms) {
  bool afresh = false;
  switch (state_) {
    case State::Ground:
      ground(byte);
      afresh = true;
      break;
    case State::Escape: afresh = after_escape(byte); break;
    case State::Csi: in_csi(byte); break;
    case State::Ss3: after_ss3(byte); break;
    case State::Utf8: afresh = in_utf8(byte); break;
  }
  // A sequence this byte starts is timed from it; one under way keeps the
  // time of its first byte.
  if (afresh && state_ != State::Ground) escape_since_ = now_ms;
}

bool KeyDecoder::after_escape(std::uint8_t byte) {
  if (byte == '[') {
    state_ = State::Csi;
    params_.clear();
    overflow_ = false;
    return false;
  }
  if (byte == 'O') {
    state_ = State::Ss3;
    return false;
  }
  // ESC and another key: the Escape key, then that key.
  state_ = State::Ground;
  push(KeyType::Escape);
  ground(byte);
  return true;
}

void KeyDecoder::in_csi(std::uint8_t byte) {
  if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::Ground;
    finish_csi(byte);
  } else if (byte >= 0x20 && byte <= 0x3F) {
    if (params_.size() < kMaxParams)
      params_ += static_cast<char>(byte);
    else
      overflow_ = true;
  } else {
    // A control byte cannot be inside a sequence: the sequence is
    // abandoned and the byte taken as typed.
    state_ = State::Ground;
    ground(byte);
  }
}

void KeyDecoder::after_ss3(std::uint8_t byte) {
  state_ = State::Ground;
  KeyType key;
  if (cursor_key(byte, key))
    push(key);
  else if (byte == 'M')
    push(KeyType::Enter);  // keypad Enter; function keys are ignored
}

bool KeyDecoder::in_utf8(std::uint8_t byte) {
  if (byte < next_lo_ || byte > next_hi_) {
    // Not UTF-8 after all: the bytes held are CP437, this one starts anew.
    state_ = State::Ground;
    give_up_utf8();
    ground(byte);
    return true;
  }
  held_[held_n_++] = byte;
  next_lo_ = 0x80;
  next_hi_ = 0xBF;
  if (--utf8_left_ > 0) return false;
  state_ = State::Ground;
  char32_t cp = held_[0] & (held_n_ == 2 ? 0x1F : held_n_ == 3 ? 0x0F : 0x07);
  for (int n = 1; n < held_n_; ++n) cp = (cp << 6) | (held_[n] & 0x3F);
  held_n_ = 0;
  int b = unicode_to_cp437(cp);
  if (b > 0) push(KeyType::Char, static_cast<std::uint8_t>(b));
  return false;
}

void KeyDecoder::ground(std::uint8_t byte) {
  bool was_cr = after_cr_, was_da = after_da_;
  after_cr_ = after_da_ = false;
  if (was_cr && (byte == '\n' || byte == 0)) return;
  if (was_da && byte == 0) return;
  switch (byte) {
    case '\r':
      after_cr_ = true;
      push(KeyType::Enter);
      return;
    case '\n': push(KeyType::Enter); return;
    case 8:
    case 127: push(KeyType::Backspace); return;
    case 27: state_ = State::Escape; return;
    default: break;
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    start_utf8(byte);  // perhaps a UTF-8 character: decided by the bytes after it
    return;
  }
  push(KeyType::Char, byte);
}

void KeyDecoder::finish_csi(std::uint8_t final) {
  if (overflow_) {
    params_.clear();
    return;
  }
  if (final == 'R' || final == 'c') {  // a cursor position or device attributes
    if (collecting_ && reports_.size() < kMaxReports) reports_.push_back(Report{final, params_});
    after_da_ = final == 'c';
    params_.clear();
    return;
  }
  KeyType key;
  if (cursor_key(final, key)) {
    push(key);
    params_.clear();
    return;
  }
  switch (final) {
    case 'K': push(KeyType::End); break;
    case '~': {
      int n = 0;
      for (char c : params_) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 1000) break;
      }
      switch (n) {
        case 1:
        case 7: push(KeyType::Home); break;
        case 2: push(KeyType::Insert); break;
        case 3: push(KeyType::Delete); break;
        case 4:
        case 8: push(KeyType::End); break;
        case 5: push(KeyType::PageUp); break;
        case 6: push(KeyType::PageDown); break;
        default: break;
      }
      break;
    }
    default: break;  // any other sequence (a terminal's report, a function key)
  }
  params_.clear();
}

}  // namespace odk
