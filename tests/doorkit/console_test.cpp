// The sysop's console: after the call the sysop's shell gets its prompt
// below everything the call showed.
#include "doorkit/console.h"

#include <gtest/gtest.h>

namespace {

TEST(Console, TheCursorIsParkedBelowWhatWasShown) {
  struct Case {
    const char* name;
    int text_row;  // 0-based row with text, -1: none
    int last_row;  // the lowest row the caller of park uses
    std::string parked;
  };
  const Case kCases[] = {
      {"text above the status line", 9, odk::kStatusRow, "\x1b[0m\x1b[25;1H\r\n"},
      {"a call's last row", 9, 12, "\x1b[0m\x1b[14;1H"},
      {"text below the row given", 20, 12, "\x1b[0m\x1b[22;1H"},
      {"an empty screen", -1, 0, "\x1b[0m\x1b[2;1H"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    odk::Screen s;
    if (c.text_row >= 0) {
      s.set_cursor(c.text_row, 3);
      s.put("text", 4);
    }
    EXPECT_EQ(odk::park(s, c.last_row), c.parked);
  }
}

}  // namespace
