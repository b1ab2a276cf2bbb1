// Colour codes in formatted output, including codes that arrive through an
// argument and unpaired backquotes.
#include <string>

#include "doorkit/colour.h"
#include "doorkit/doorkit.h"
#include "doorkit/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  odk::parse_colour(text);
  odk::reset_kit();
  od_printf("`bright blue`[%s`bright blue`]", text.c_str());
  od_printf("%s", text.c_str());
  const odk::Screen& s = odk::kit().screen;
  for (int r = 0; r < odk::kRows; ++r)
    for (int c = 0; c < odk::kCols; ++c)
      if (s.at(r, c).ch == '`') __builtin_trap();  // no output can show a backquote
  return 0;
}
