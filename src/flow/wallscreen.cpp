#include "flow/wallscreen.h"

#include <cstring>

#include "doorkit/doorkit.h"
#include "flow/text.h"
#include "wall/fieldtext.h"

namespace {
const char* const credit = "Written by Dax Korrin '97";  // 25 characters
// Columns an entry row has for its name and message: 77 inside the borders
// less the brackets and the dash.
constexpr int kEntryText = 72;
}  // namespace

void drawwall(const kvxwall* twall, const char* ver) {
  float middle;
  od_clr_scr();

  od_printf("`dark blue`\xDA");
  od_repeat('\xC4', 77);
  od_printf("\xBF\n\r");

  // The title's odd length (29) fills the 77 columns exactly.
  // P is a whole number, rounded down, kept in the float the screen has always used.
  middle =
      static_cast<float>(static_cast<unsigned short>(77 - std::strlen(ver)) / 2);  // NOLINT(bugprone-integer-division)
  od_printf("\xB3`bright white`");
  od_repeat(' ', static_cast<unsigned char>(middle));
  od_printf("%s", ver);
  od_repeat(' ', static_cast<unsigned char>(middle));
  od_printf("`dark blue`\xB3\n\r");

  od_printf("\xB3`bright white`");
  od_repeat(' ', 26);
  od_printf("%s", credit);
  od_repeat(' ', 26);
  od_printf("`dark blue`\xB3\n\r");

  od_printf("\xC3");
  od_repeat('\xC4', 77);
  od_printf("\xB4\n\r");

  // Each field is printed on its own, so that its colour codes stay inside
  // it; the fill counts what the row shows, and text that would not fit
  // between the borders is cut.
  for (i = 0; i < kWallEntries; i++) {
    char color[sizeof twall[i].tcolor];
    char name[sizeof twall[i].tname];
    char msg[sizeof twall[i].tmsg];
    fieldtext(color, sizeof color, twall[i].tcolor, 0, true);
    int used = fieldtext(name, sizeof name, twall[i].tname, kEntryText, true);
    used += fieldtext(msg, sizeof msg, twall[i].tmsg, kEntryText - used, true);
    od_printf("\xB3`bright blue`[");
    od_printf("%s", color);
    od_printf("%s", name);
    od_printf("`bright blue`]`dark blue`-`bright blue`[");
    od_printf("%s", color);
    od_printf("%s", msg);
    od_printf("`bright blue`]`dark blue`");
    od_repeat('\xC4', static_cast<unsigned char>(kEntryText - used));
    od_printf("`dark blue`\xB4\n\r");
  }

  od_printf("\xC0");
  od_repeat('\xC4', 77);
  od_printf("\xD9\n\r");
}
