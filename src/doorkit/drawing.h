// Drawing into a screen of the door's own instead of the caller's
// (od_draw_begin, od_drawn in doorkit.h), and that screen in the forms it
// is kept in files: an ANSI screen file in CP437 with its SAUCE record, its
// UTF-8 twin, plain text and an HTML page. The same model and renderer make
// them as make the caller's screen, so a file shows what a caller sees.
#pragma once

#include <string>

#include "doorkit/screen.h"

namespace odk {

// Rows 1 to `rows` of `s` in one of the forms od_drawn names (OD_FORM_...),
// with `title` and `author` for SAUCE and the page's title.
std::string screen_form(const Screen& s, int form, int rows, const char* title, const char* author);

}  // namespace odk
