// Pop-up menus: the box's layout from the title and item text.
#pragma once

#include <string>
#include <vector>

#include "doorkit/control.h"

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

// The door's operations this file gives (gathered by doorkit/doorkit.h).

// A framed pop-up menu with its top-left corner at (left, top), 1-based.
// Items are separated by '|'; '^' marks the next character as the item's hot
// key (otherwise its first character). Returns the chosen item's 1-based
// number, 0 when the caller backs out (Escape, without the flag below), or
// -1 when the box does not fit on the screen. What the box covered and the
// colour in effect are restored before it returns.
constexpr unsigned MENU_NO_ESCAPE = 0x0008;  // Escape does not back out
int od_popup_menu(const char* title, const char* text, int left, int top, int level, unsigned flags);
