/*
 * Feeds raw terminal bytes to the key decoder and checks the keys and terminal answers that come
 * out, then passes such keys to the line editor and checks the stored text and the echo. The
 * decoder takes the time as an argument, so timeouts are tested without waiting. Bytes go in
 * through feed, tick settles a sequence left unfinished, and keys and reports are drained from
 * separate queues.
 */
#include "doorkit/keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "doorkit/input.h"

namespace {

using odk::Key;
using odk::KeyType;

std::vector<Key> decode(const std::string& bytes) {
  odk::KeyDecoder d;
  long t = 0;
  for (unsigned char b : bytes) d.feed(b, t);
  // All the bytes arrive at time 0, so this one tick at the full timeout settles whatever is
  // pending: a lone Escape becomes a key, a lone lead byte becomes a character, and an unfinished
  // answer vanishes.
  d.tick(t + odk::KeyDecoder::kEscapeTimeoutMs);
  std::vector<Key> keys;
  while (d.has_key()) keys.push_back(d.next_key());
  return keys;
}

// The cast keeps bytes above 127 intact where char is signed: '\x82' becomes 130, not a negative
// number.
Key ch(char c) { return Key{KeyType::Char, static_cast<std::uint8_t>(c)}; }
Key k(KeyType t) { return Key{t, 0}; }

TEST(KeyDecoder, ByteSequencesToKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  };
  // Strings that contain a NUL are given a length, or they would end at it. A UTF-8 character
  // counts only in its shortest valid form: C3 A9 is U+00E9 and becomes CP437 0x82, while C1 A0,
  // which would work out to 0x60, a backquote, stays two separate characters. A sequence that is
  // dropped must not swallow the key after it, which is why many rows end in a plain letter.
  const Case kCases[] = {
      {"letters", "ab", {ch('a'), ch('b')}},
      {"CR", "\r", {k(KeyType::Enter)}},
      {"LF", "\n", {k(KeyType::Enter)}},
      {"CR LF is one Enter", "\r\nx", {k(KeyType::Enter), ch('x')}},
      {"CR NUL is one Enter", std::string("\r\0x", 3), {k(KeyType::Enter), ch('x')}},
      {"CR CR is two", "\r\r", {k(KeyType::Enter), k(KeyType::Enter)}},
      {"LF LF is two", "\n\n", {k(KeyType::Enter), k(KeyType::Enter)}},
      {"BS", "\b", {k(KeyType::Backspace)}},
      {"DEL is Backspace", "\x7f", {k(KeyType::Backspace)}},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {k(KeyType::Up), k(KeyType::Down), k(KeyType::Right), k(KeyType::Left)}},
      {"SS3 arrows", "\x1bOA\x1bOB", {k(KeyType::Up), k(KeyType::Down)}},
      {"home end delete", "\x1b[H\x1b[4~\x1b[3~", {k(KeyType::Home), k(KeyType::End), k(KeyType::Delete)}},
      {"unknown CSI dropped whole", "\x1b[12;5Rz", {ch('z')}},
      {"function key dropped", "\x1b[15~\x1bOPq", {ch('q')}},
      {"lone Escape after timeout", "\x1b", {k(KeyType::Escape)}},
      {"Escape then a letter", "\x1bx", {k(KeyType::Escape), ch('x')}},
      {"Escape Escape", "\x1b\x1b", {k(KeyType::Escape), k(KeyType::Escape)}},
      {"over-long sequence dropped", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12mA", {ch('A')}},
      {"control byte abandons a sequence", "\x1b[1\rx", {k(KeyType::Enter), ch('x')}},
      // Input takes UTF-8 and CP437 alike.
      {"CP437 e acute", "\x82", {ch('\x82')}},
      {"UTF-8 e acute to CP437", "\xc3\xa9", {ch('\x82')}},
      {"UTF-8 box line to CP437", "\xe2\x94\x80", {ch('\xc4')}},
      {"UTF-8 without CP437 form dropped", "\xe2\x82\xacz", {ch('z')}},
      {"CP437 lead-like byte before ASCII", "\xc3z", {ch('\xc3'), ch('z')}},
      {"CP437 box pair that is no UTF-8", "\xc4\xc4", {ch('\xc4'), ch('\xc4')}},
      {"CP437 lead byte, then a broken tail", "\xe2\x94z", {ch('\xe2'), ch('\x94'), ch('z')}},
      {"lone lead byte at the end", "\xda", {ch('\xda')}},
      {"two-byte overlong of a backquote", "\xc1\xa0", {ch('\xc1'), ch('\xa0')}},
      {"three-byte overlong of a slash", "\xe0\x80\xaf", {ch('\xe0'), ch('\x80'), ch('\xaf')}},
      {"three-byte overlong of a backquote", "\xe0\x81\xa0", {ch('\xe0'), ch('\x81'), ch('\xa0')}},
      {"four-byte overlong of a slash", "\xf0\x80\x80\xaf", {ch('\xf0'), ch('\x80'), ch('\x80'), ch('\xaf')}},
      {"surrogate", "\xed\xa0\x80", {ch('\xed'), ch('\xa0'), ch('\x80')}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {ch('\xf4'), ch('\x90'), ch('\x80'), ch('\x80')}},
      {"lead byte, then Escape", "\xc3\x1b[A", {ch('\xc3'), k(KeyType::Up)}},
      // A terminal's answers are never keys.
      {"cursor position", "a\x1b[24;80Rb", {ch('a'), ch('b')}},
      {"device attributes and their NUL", std::string("\x1b[?1;2c\0x", 9), {ch('x')}},
      {"CTerm's long device attributes", "\x1b[=67;84;101;114;109;1;156cx", {ch('x')}},
      {"an answer cut short, then the next", "\x1b[?\x1b[25;80Ry", {ch('y')}},
      {"an answer that never ends", "\x1b[?1;2", {}},
      {"a NUL typed after a key stays", std::string("x\0", 2), {ch('x'), ch('\0')}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.bytes), c.keys);
  }
}

TEST(KeyDecoder, SequenceSplitAcrossReadsAndTime) {
  odk::KeyDecoder d;
  d.feed(0x1b, 1000);
  d.tick(1100);  // the rest is late, but within the timeout
  EXPECT_FALSE(d.has_key());
  // While an Escape is pending the hint is the time still to wait, at least 1; once nothing is
  // pending it is -1.
  EXPECT_GE(d.wait_hint(1100), 1);
  d.feed('[', 1150);
  d.feed('A', 1200);
  ASSERT_TRUE(d.has_key());
  EXPECT_EQ(d.next_key(), k(KeyType::Up));
  EXPECT_EQ(d.wait_hint(1200), -1);
}

// Answers split byte by byte, keys typed between them: the answers come
// out whole and in order, the keys as keys.
TEST(KeyDecoder, ReportsSplitWithKeysBetween) {
  odk::KeyDecoder d;
  d.collect_reports(true);
  // The length 45 counts the NUL after the device attributes, which must not come out as a key
  // between 'w' and 'e'.
  std::string bytes = std::string("q\x1b[5;3Rw\x1b[=67;84;101;114;109;1;156c\0e\x1b[25;80R", 45);
  long t = 0;
  // Bytes come 30 ms apart, so the 27 bytes of the long answer spread over 780 ms.
  for (unsigned char b : bytes) d.feed(b, t += 30);
  std::vector<Key> keys;
  while (d.has_key()) keys.push_back(d.next_key());
  EXPECT_EQ(keys, (std::vector<Key>{ch('q'), ch('w'), ch('e')}));
  std::vector<std::string> got;
  while (d.has_report()) {
    odk::Report r = d.next_report();
    got.push_back(r.params + static_cast<char>(r.final));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"5;3R", "=67;84;101;114;109;1;156c", "25;80R"}));
  d.collect_reports(false);
  for (unsigned char b : std::string("\x1b[1;1R")) d.feed(b, t);
  EXPECT_FALSE(d.has_report());  // late answers are dropped
  EXPECT_FALSE(d.has_key());
}

TEST(LineEditor, TypedBytesToText) {
  struct Case {
    const char* name;
    std::string bytes;
    int maximum;
    std::string text;
  };
  // The range includes both ends: 178 is 0xB2, so that byte stays and 0xB3 is dropped, as is 0x01.
  // Past the maximum, letters are dropped but Enter still ends the line. Some literals are split
  // because a letter such as 'a' or 'b' right after a hex escape would be read as another digit of
  // it.
  const Case kCases[] = {
      {"plain", "Hello there\r", 72, "Hello there"},
      {"LF ends too", "hi\n", 72, "hi"},
      {"backspace", "abc\b\bx\r", 72, "ax"},
      {"DEL erases", "abc\x7f\r", 72, "ab"},
      {"backspace on empty",
       "\b\x7f"
       "a\r",
       72, "a"},
      {"arrows insert nothing", "ab\x1b[D\x1b[Cc\r", 72, "abc"},
      {"Escape ignored",
       "a\x1b"
       "b\r",
       72, "ab"},
      {"maximum", "abcdef\r", 4, "abcd"},
      {"range 32 to 178", "a\x01\xb2\xb3`\x9b\r", 72, "a\xb2`\x9b"},
      {"empty", "\r", 72, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char buf[80];
    odk::LineEditor editor(buf, c.maximum, 32, 178);
    odk::KeyDecoder d;
    bool done = false;
    std::string echo;
    for (unsigned char b : c.bytes) {
      d.feed(b, 0);
      while (d.has_key() && !done) done = editor.feed(d.next_key(), echo);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(std::string(buf), c.text);
  }
}

TEST(LineEditor, EchoesWhatTheCallerMustSee) {
  char buf[8];
  odk::LineEditor editor(buf, 7, 32, 178);
  std::string echo;
  for (KeyType t : {KeyType::Backspace, KeyType::Up}) editor.feed(k(t), echo);
  editor.feed(ch('a'), echo);
  editor.feed(ch('b'), echo);
  editor.feed(k(KeyType::Backspace), echo);
  editor.feed(k(KeyType::Enter), echo);
  // Backspace on an empty line and the arrow echo nothing. A real erase steps back, overwrites
  // with a space and steps back again, and Enter sends LF before CR.
  EXPECT_EQ(echo, "ab\b \b\n\r");
}

TEST(LineEditor, ByteAfterCrDoesNotAnswerTheNextWait) {
  odk::KeyDecoder d;
  for (unsigned char b : std::string("ok\r\n", 4)) d.feed(b, 0);
  char buf[8];
  odk::LineEditor editor(buf, 7, 32, 178);
  std::string echo;
  // Stops at the key that ends the line and leaves later ones in the decoder, where the last check
  // would find them.
  while (d.has_key() && !editor.feed(d.next_key(), echo)) {
  }
  EXPECT_EQ(std::string(buf), "ok");
  EXPECT_FALSE(d.has_key());  // the LF was part of the Enter
}

}  // namespace
