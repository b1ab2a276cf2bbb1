// Colour codes: a colour description between backquotes inside output text,
// such as "`bright blue`", switching the PC text attribute.
#pragma once

#include <cstdint>
#include <string_view>

namespace odk {

// PC text attribute: bits 0-2 foreground, bit 3 intensity, bits 4-6
// background, bit 7 blink.
using Attr = std::uint8_t;

constexpr Attr kDefaultAttr = 0x07;  // light grey on black

// The attribute a colour description gives. Words are separated by blanks
// and compared without regard to case; the first colour word sets the
// foreground, a second one the background; BRIGHT adds intensity, FLASHING
// adds blink; any other word is ignored. The value starts from light grey on
// black, so a description without a colour word gives 0x07.
Attr parse_colour(std::string_view description);

// Splits formatted output into text runs and colour codes. `text` is called
// with each run of plain text, `colour` with each code's attribute. A
// backquote without a closing partner takes the rest of the output with it.
template <typename Text, typename Colour>
void split_colour_codes(std::string_view out, Text&& text, Colour&& colour) {
  while (!out.empty()) {
    std::size_t open = out.find('`');
    if (open == std::string_view::npos) {
      text(out);
      return;
    }
    if (open > 0) text(out.substr(0, open));
    std::size_t close = out.find('`', open + 1);
    if (close == std::string_view::npos) return;
    colour(parse_colour(out.substr(open + 1, close - open - 1)));
    out.remove_prefix(close + 1);
  }
}

}  // namespace odk
