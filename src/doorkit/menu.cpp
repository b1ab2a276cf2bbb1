/*
 * Draws a framed menu into the call's screen model and runs it until the caller chooses or backs
 * out. layout_menu turns the item text into labels and box sizes; od_popup_menu checks the fit,
 * saves what lies beneath, draws, then loops on wait_key, whose passes also send the drawing to
 * the caller. Every return from that loop goes through `close`, which puts the screen back.
 */
#include "doorkit/menu.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "doorkit/control.h"
#include "doorkit/kit.h"
#include "doorkit/loop.h"

namespace odk {
namespace {

constexpr Attr kFrame = 0x1F;   // bright white on blue
constexpr Attr kTitle = 0x1E;   // yellow on blue
constexpr Attr kItem = 0x17;    // grey on blue
constexpr Attr kHot = 0x1E;     // the hot key: yellow on blue
constexpr Attr kBar = 0x70;     // the highlighted item: black on grey
constexpr Attr kBarHot = 0x74;  // its hot key: red on grey

void put_run(Screen& s, std::uint8_t ch, int count) {
  for (int i = 0; i < count; ++i) s.put(ch);
}

void draw_frame(Screen& s, const MenuLayout& m, int top, int left) {
  s.set_attr(kFrame);
  s.set_cursor(top, left);
  s.put(0xDA);
  int title = static_cast<int>(m.title.size());
  if (title == 0) {
    put_run(s, 0xC4, m.inner);
  } else {
    // layout_menu leaves at least four columns beyond the title, so both runs are one or longer.
    // An odd column goes right: inner 10 and a title of 5 give 1 before and 2 after.
    int before = (m.inner - title - 2) / 2;
    put_run(s, 0xC4, before);
    s.put(' ');
    s.set_attr(kTitle);
    s.put(m.title.data(), m.title.size());
    s.set_attr(kFrame);
    s.put(' ');
    put_run(s, 0xC4, m.inner - before - title - 2);
  }
  s.put(0xBF);
  for (std::size_t i = 0; i < m.items.size(); ++i) {
    s.set_cursor(top + 1 + static_cast<int>(i), left);
    s.put(0xB3);
    s.set_cursor(top + 1 + static_cast<int>(i), left + m.width - 1);
    s.put(0xB3);
  }
  s.set_cursor(top + m.height - 1, left);
  s.put(0xC0);
  put_run(s, 0xC4, m.inner);
  s.put(0xD9);
}

void draw_item(Screen& s, const MenuLayout& m, int top, int left, std::size_t i, bool lit) {
  const MenuItem& item = m.items[i];
  s.set_cursor(top + 1 + static_cast<int>(i), left + 1);
  s.set_attr(lit ? kBar : kItem);
  s.put(' ');
  for (std::size_t c = 0; c < item.label.size(); ++c) {
    s.set_attr(c == item.hot ? (lit ? kBarHot : kHot) : (lit ? kBar : kItem));
    s.put(static_cast<std::uint8_t>(item.label[c]));
  }
  s.set_attr(lit ? kBar : kItem);
  // Pads to the right border, so the bar spans the whole inner width and covers the old colours.
  put_run(s, ' ', m.inner - 1 - static_cast<int>(item.label.size()));
}

// Folds ASCII only; bytes from 0x80 up must match exactly.
std::uint8_t fold(std::uint8_t c) { return c < 0x80 ? static_cast<std::uint8_t>(std::tolower(c)) : c; }

}  // namespace

MenuLayout layout_menu(const char* title, const char* text) {
  MenuLayout m;
  m.title = title ? title : "";
  MenuItem item;
  bool marked = false;
  // The terminating NUL closes the last item too, so there is always at least one, though empty
  // text gives it an empty label.
  for (const char* p = text ? text : "";; ++p) {
    if (*p == '|' || *p == '\0') {
      m.items.push_back(item);
      item = MenuItem{};
      marked = false;
      if (*p == '\0') break;
      continue;
    }
    // Only an item's first '^' with a character after it marks; any other stays in the label.
    // "N^o" gives "No" with hot 1.
    if (*p == '^' && !marked && p[1] != '\0' && p[1] != '|') {
      item.hot = item.label.size();
      marked = true;
      continue;
    }
    item.label += *p;
  }
  std::size_t widest = 0;
  for (const MenuItem& i : m.items) widest = std::max(widest, i.label.size());
  // One blank each side of the widest label: "Save|Quit" untitled gives inner 6, width 8, height
  // 4.
  m.inner = static_cast<int>(std::max(widest + 2, m.title.empty() ? 0 : m.title.size() + 4));
  m.width = m.inner + 2;
  m.height = static_cast<int>(m.items.size()) + 2;
  return m;
}

}  // namespace odk

using namespace odk;

int od_popup_menu(const char* title, const char* text, int left, int top, int level, unsigned flags) {
  (void)level;  // one level of menus: there is no parent menu to go back to
  MenuLayout m = layout_menu(title, text);
  int t = top - 1, l = left - 1;
  bool fits = t >= 0 && l >= 0 && t + m.height <= kRows && l + m.width <= kCols &&
              !(t + m.height == kRows && l + m.width == kCols) && m.width <= kCols;
  // An empty label has no hot key to compare, so the whole menu is refused before anything is
  // drawn.
  for (const MenuItem& i : m.items)
    if (i.label.empty()) fits = false;
  if (!fits) return -1;

  Screen& s = kit().screen;
  SavedRect under = s.save(t, l, m.height, m.width);
  int row = s.row(), col = s.col();
  Attr attr = s.attr();
  auto close = [&](int result) {
    s.restore(under);
    s.set_cursor(row, col);
    s.set_attr(attr);
    return result;
  };

  draw_frame(s, m, t, l);
  std::size_t n = m.items.size(), current = 0;
  for (std::size_t i = 0; i < n; ++i) draw_item(s, m, t, l, i, i == current);
  for (;;) {
    s.set_cursor(t + 1 + static_cast<int>(current), l + 1);
    Key key = wait_key();
    std::size_t next = current;
    switch (key.type) {
      // Adding n - 1 keeps the unsigned index from going below zero: from 0 of 3 items, 2 % 3
      // wraps to the last.
      case KeyType::Up: next = (current + n - 1) % n; break;
      case KeyType::Down: next = (current + 1) % n; break;
      case KeyType::Home: next = 0; break;
      case KeyType::End: next = n - 1; break;
      case KeyType::Enter: return close(static_cast<int>(current) + 1);
      case KeyType::Escape:
        if (!(flags & MENU_NO_ESCAPE)) return close(0);
        break;
      case KeyType::Char:
        // When items share a hot key, the first one wins.
        for (std::size_t i = 0; i < n; ++i) {
          const MenuItem& item = m.items[i];
          if (fold(static_cast<std::uint8_t>(item.label[item.hot])) == fold(key.ch))
            return close(static_cast<int>(i) + 1);
        }
        break;
      default: break;  // Left, Right and the rest do nothing
    }
    if (next != current) {
      draw_item(s, m, t, l, current, false);
      draw_item(s, m, t, l, next, true);
      current = next;
    }
  }
}
