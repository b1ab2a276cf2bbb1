#include "doorkit/menu.h"

#include <gtest/gtest.h>

#include <thread>

#include "doorkit/doorkit.h"
#include "kit_fixture.h"

namespace {

class Menu : public KitOnSocket {
 protected:
  // A screen full of text in several colours for the menu to cover.
  void fill() {
    for (int r = 1; r <= 24; ++r) {
      od_set_cursor(r, 1);
      od_printf("%s", r % 2 ? "`bright cyan`" : "`dark blue`");
      for (int c = 0; c < 79; ++c) od_repeat(static_cast<char>('A' + (r + c) % 26), 1);
    }
    od_set_cursor(17, 5);
    od_printf("`bright red`");
  }
};

TEST_F(Menu, Layout) {
  odk::MenuLayout m = odk::layout_menu("What color?", "^Blue|Gree^n|^Cyan");
  ASSERT_EQ(m.items.size(), 3u);
  EXPECT_EQ(m.items[1].label, "Green");
  EXPECT_EQ(m.items[1].hot, 4u);
  EXPECT_EQ(m.items[2].hot, 0u);
  EXPECT_EQ(m.width, 11 + 4 + 2);
  EXPECT_EQ(m.height, 5);
}

TEST_F(Menu, ChoosesByHotKeyInAnyCase) {
  type("y");
  EXPECT_EQ(od_popup_menu("Do you wanna vandallize the wall?", "^No|^Yes|^About", 20, 18, 0, 8), 2);
  type("N");
  EXPECT_EQ(od_popup_menu("Colours", "^Blue|Gree^n|^Cyan", 23, 13, 0, 8), 2);
}

TEST_F(Menu, ArrowsWrapAndEnterChooses) {
  type("\x1b[A\r");  // up from the first item is the last
  EXPECT_EQ(od_popup_menu("t", "^No|^Yes|^About", 20, 18, 0, 8), 3);
  type("\x1b[B\x1b[B\x1b[B\x1b[B\r");  // four down from the first of three is the second
  EXPECT_EQ(od_popup_menu("t", "^No|^Yes|^About", 20, 18, 0, 8), 2);
}

TEST_F(Menu, EscapeLeftAndRightDoNothingWithFlag8) {
  type("\x1b\x1b[D\x1b[C");
  type("\x1b[B");  // an arrow after the lone Escape settles it
  type("\r");
  EXPECT_EQ(od_popup_menu("t", "^No|^Yes|^About", 20, 18, 0, 8), 2);
}

TEST_F(Menu, HighlightFollowsTheArrows) {
  fill();
  int result = 0;
  std::thread door([&] { result = od_popup_menu("Pick", "^No|^Yes|^About", 20, 18, 0, 8); });
  // Item rows are screen rows 19 to 21; the second letter of each label is in column 23.
  auto lit = [&](int item) { return vt_.attr(18 + item, 22) == 0x70; };
  EXPECT_TRUE(read_until([&] { return vt_.shows("Pick") && lit(0); }));
  EXPECT_EQ(vt_.attr(19, 21), 0x1E);  // an unlit item's hot key
  type("x");                          // no such hot key: the menu waits on
  type("\x1b[B");
  EXPECT_TRUE(read_until([&] { return lit(1) && !lit(0); }));
  type("\x1b[B\x1b[B");
  EXPECT_TRUE(read_until([&] { return lit(0) && !lit(2); }));
  type("\r");
  door.join();
  EXPECT_EQ(result, 1);
}

TEST_F(Menu, RestoresEveryCellItCoveredAndTheColour) {
  fill();
  const Vt& before = screen();
  std::vector<std::pair<std::uint8_t, std::uint8_t>> cells;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) cells.emplace_back(before.ch(r, c), before.attr(r, c));
  int row = before.cursor_row(), col = before.cursor_col();

  type("\x1b[B\x1b[B\r");
  EXPECT_EQ(od_popup_menu("Do you wanna vandallize the wall?", "^No|^Yes|^About", 20, 18, 0, 8), 3);
  EXPECT_EQ(odk::kit().screen.attr(), 0x0C);
  const Vt& after = screen();
  std::size_t i = 0;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c, ++i) {
      ASSERT_EQ(after.ch(r, c), cells[i].first) << "row " << r << " col " << c;
      ASSERT_EQ(after.attr(r, c), cells[i].second) << "row " << r << " col " << c;
    }
  EXPECT_EQ(after.cursor_row(), row);
  EXPECT_EQ(after.cursor_col(), col);
}

TEST_F(Menu, BoxThatDoesNotFitIsRefused) {
  const char* title = "Do you wanna vandallize the wall?";  // a box 37 wide
  EXPECT_EQ(od_popup_menu(title, "^No|^Yes|^About", 44, 18, 0, 8), -1);
  EXPECT_EQ(od_popup_menu("t", "^No|^Yes|^About", 72, 21, 0, 8), -1);  // would hold the corner cell
  EXPECT_EQ(od_popup_menu("t", "^No|^Yes|^About", 20, 23, 0, 8), -1);
  EXPECT_EQ(od_popup_menu("t", "^No|^Yes|^About", 0, 1, 0, 8), -1);
}

}  // namespace
