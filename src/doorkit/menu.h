// Pop-up menus: the box's layout from the title and item text.
#pragma once

#include <string>
#include <vector>

namespace odk {

struct MenuItem {
  std::string label;    // as shown, without the '^'
  std::size_t hot = 0;  // index of the hot key in label
};

struct MenuLayout {
  std::vector<MenuItem> items;
  std::string title;
  int inner = 0;   // columns between the side borders
  int width = 0;   // whole box, borders included
  int height = 0;  // whole box: items plus top and bottom border
};

// Items separated by '|'; '^' marks the next character as the hot key, else
// the first character is.
MenuLayout layout_menu(const char* title, const char* text);

}  // namespace odk
