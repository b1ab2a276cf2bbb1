#include "keys.h"

#include "cp437.h"

namespace odk {
namespace {
constexpr std::size_t kMaxParams = 16;  // longer sequences are dropped whole
}

Key KeyDecoder::next_key() {
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::tick(long now_ms) {
  if (state_ == State::Escape && now_ms - escape_since_ >= kEscapeTimeoutMs) {
    state_ = State::Ground;
    push(KeyType::Escape);
  } else if ((state_ == State::Csi || state_ == State::Ss3) &&
             now_ms - escape_since_ >= kEscapeTimeoutMs) {
    state_ = State::Ground;  // a sequence that never finished: dropped
    params_.clear();
  }
}

long KeyDecoder::wait_hint(long now_ms) const {
  if (state_ != State::Escape && state_ != State::Csi && state_ != State::Ss3) return -1;
  long left = kEscapeTimeoutMs - (now_ms - escape_since_);
  return left > 0 ? left : 0;
}

void KeyDecoder::feed(std::uint8_t byte, long now_ms) {
  switch (state_) {
    case State::Ground:
      ground(byte);
      if (state_ == State::Escape) escape_since_ = now_ms;
      return;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        params_.clear();
      } else if (byte == 'O') {
        state_ = State::Ss3;
      } else {
        // ESC and another key: the Escape key, then that key.
        state_ = State::Ground;
        push(KeyType::Escape);
        ground(byte);
        if (state_ == State::Escape) escape_since_ = now_ms;
      }
      return;
    case State::Csi:
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::Ground;
        finish_csi(byte);
      } else if (byte >= 0x20 && byte <= 0x3F) {
        if (params_.size() < kMaxParams) params_ += static_cast<char>(byte);
      } else {
        // A control byte cannot be inside a sequence: the sequence is
        // abandoned and the byte taken as typed.
        state_ = State::Ground;
        ground(byte);
      }
      return;
    case State::Ss3:
      state_ = State::Ground;
      switch (byte) {
        case 'A': push(KeyType::Up); break;
        case 'B': push(KeyType::Down); break;
        case 'C': push(KeyType::Right); break;
        case 'D': push(KeyType::Left); break;
        case 'H': push(KeyType::Home); break;
        case 'F': push(KeyType::End); break;
        case 'M': push(KeyType::Enter); break;  // keypad Enter
        default: break;                          // function keys: ignored
      }
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::Ground;  // broken sequence: drop it, take this byte anew
        ground(byte);
        return;
      }
      code_point_ = (code_point_ << 6) | (byte & 0x3F);
      if (--utf8_left_ == 0) {
        state_ = State::Ground;
        int b = unicode_to_cp437(code_point_);
        if (b > 0) push(KeyType::Char, static_cast<std::uint8_t>(b));
      }
      return;
  }
}

void KeyDecoder::ground(std::uint8_t byte) {
  bool was_cr = after_cr_;
  after_cr_ = false;
  if (was_cr && (byte == '\n' || byte == 0)) return;
  switch (byte) {
    case '\r':
      after_cr_ = true;
      push(KeyType::Enter);
      return;
    case '\n':
      push(KeyType::Enter);
      return;
    case 8:
    case 127:
      push(KeyType::Backspace);
      return;
    case 27:
      state_ = State::Escape;
      return;
    default:
      break;
  }
  if (utf8_ && byte >= 0x80) {
    if (byte >= 0xC2 && byte <= 0xDF) {
      utf8_left_ = 1;
      code_point_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      utf8_left_ = 2;
      code_point_ = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      utf8_left_ = 3;
      code_point_ = byte & 0x07;
    } else {
      return;  // not a lead byte
    }
    state_ = State::Utf8;
    return;
  }
  push(KeyType::Char, byte);
}

void KeyDecoder::finish_csi(std::uint8_t final) {
  switch (final) {
    case 'A': push(KeyType::Up); break;
    case 'B': push(KeyType::Down); break;
    case 'C': push(KeyType::Right); break;
    case 'D': push(KeyType::Left); break;
    case 'H': push(KeyType::Home); break;
    case 'F':
    case 'K': push(KeyType::End); break;
    case '~': {
      int n = 0;
      for (char c : params_) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 1000) break;
      }
      switch (n) {
        case 1: case 7: push(KeyType::Home); break;
        case 2: push(KeyType::Insert); break;
        case 3: push(KeyType::Delete); break;
        case 4: case 8: push(KeyType::End); break;
        case 5: push(KeyType::PageUp); break;
        case 6: push(KeyType::PageDown); break;
        default: break;
      }
      break;
    }
    default:
      break;  // any other sequence (a terminal's report, a function key)
  }
  params_.clear();
}

}  // namespace odk
