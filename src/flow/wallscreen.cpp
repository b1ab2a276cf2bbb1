#include "wallscreen.h"

#include <cstring>

#include "doorkit.h"
#include "text.h"

namespace {
const char* const credit = "Written by Dax Korrin '97";  // 25 characters
}

void drawwall(const kvxwall* twall, const char* ver) {
  float middle;
  od_clr_scr();

  od_printf("`dark blue`\xDA");
  od_repeat('\xC4', 77);
  od_printf("\xBF\n\r");

  // The title's odd length (29) fills the 77 columns exactly.
  middle = static_cast<unsigned short>(77 - std::strlen(ver)) / 2;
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

  for (i = 0; i < kWallEntries; i++) {
    std::size_t used = std::strlen(twall[i].tmsg) + std::strlen(twall[i].tname);
    od_printf("\xB3");
    od_printf("`bright blue`[%s%s", twall[i].tcolor, twall[i].tname);
    od_printf("`bright blue`]`dark blue`-`bright blue`[%s%s`bright blue`]`dark blue`",
              twall[i].tcolor, twall[i].tmsg);
    // An over-long hand-edited entry gets no fill rather than a wrapped count.
    od_repeat('\xC4', static_cast<unsigned char>(used <= 72 ? 72 - used : 0));
    od_printf("`dark blue`\xB4\n\r");
  }

  od_printf("\xC0");
  od_repeat('\xC4', 77);
  od_printf("\xD9\n\r");
}
