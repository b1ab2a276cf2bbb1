/*
 * Turns a colour description into a PC attribute byte in one pass: each blank-separated word is
 * tested as a modifier, then looked up in the colour table, and the parts are packed at the end.
 */
#include "doorkit/colour.h"

#include <cctype>

namespace odk {
namespace {

struct Word {
  std::string_view name;
  int colour;
};

constexpr Word kColours[] = {
    {"black", 0},   {"blue", 1},   {"green", 2}, {"cyan", 3},  {"red", 4},
    {"magenta", 5}, {"yellow", 6}, {"white", 7}, {"brown", 6}, {"grey", 7},
};

// Only `a` is folded, so `b` must be lower case already, as the table's names are.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Attr parse_colour(std::string_view description) {
  int fg = 7, bg = 0, colours_seen = 0;
  bool bright = false, flashing = false;
  std::size_t pos = 0;
  while (pos < description.size()) {
    while (pos < description.size() && is_blank(description[pos])) ++pos;
    std::size_t end = pos;
    while (end < description.size() && !is_blank(description[end])) ++end;
    std::string_view word = description.substr(pos, end - pos);
    pos = end;
    // Trailing blanks leave an empty word with pos at the end, which ends the loop.
    if (word.empty()) continue;
    if (same_word(word, "bright")) {
      bright = true;
      continue;
    }
    if (same_word(word, "flashing")) {
      flashing = true;
      continue;
    }
    for (const Word& c : kColours) {
      if (!same_word(word, c.name)) continue;
      if (colours_seen == 0)
        fg = c.colour;
      else if (colours_seen == 1)
        bg = c.colour;
      ++colours_seen;
      break;
    }
  }
  // "Bright white blue" gives 7 | 0x08 | 0x10, that is 0x1F.
  return static_cast<Attr>(fg | (bright ? 0x08 : 0) | (bg << 4) | (flashing ? 0x80 : 0));
}

}  // namespace odk
