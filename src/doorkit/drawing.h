// Drawing into a screen of the door's own instead of the caller's
// (od_draw_begin, od_drawn in doorkit.h), and that screen in the forms it
// is kept in files: an ANSI screen file in CP437 with its SAUCE record, its
// UTF-8 twin, plain text and an HTML page. The same model and renderer make
// them as make the caller's screen, so a file shows what a caller sees.
#pragma once

#include <string>

#include "doorkit/control.h"
#include "doorkit/screen.h"

namespace odk {

// Rows 1 to `rows` of `s` in one of the forms od_drawn names (OD_FORM_...),
// with `title` and `author` for SAUCE and the page's title.
std::string screen_form(const Screen& s, int form, int rows, const char* title, const char* author);

}  // namespace odk

// The door's operations this file gives (gathered by doorkit/doorkit.h).

// Drawing into a screen of the door's own, for files that show what a
// caller sees: from od_draw_begin() to od_draw_end() the output operations
// (od_printf, od_repeat, od_clr_scr ...) change that screen, starting
// clear, and never the caller's; nothing waits and nothing is sent. The
// screen drawn is kept for od_drawn until the next od_draw_begin().
void od_draw_begin();
void od_draw_end();

// The screen drawn, rows 1 to `rows`, in a file's form: kit-owned bytes,
// valid until the next call, `*length` of them.
//   OD_FORM_ANSI       ANSI in CP437, as a caller's terminal is sent it from
//                      a clear screen, then a SAUCE record (title, author,
//                      80 columns, `rows` lines, the IBM VGA font)
//   OD_FORM_ANSI_BARE  the same without SAUCE, for BBSes that print it
//   OD_FORM_ANSI_UTF8  ANSI in UTF-8, without SAUCE
//   OD_FORM_TEXT       the characters alone, CP437, a CR LF line each
//   OD_FORM_HTML       a page in UTF-8 with `title`, the screen in its
//                      colours (CSS classes), no script, nothing from outside
// In the ANSI forms, characters that a BBS's screen-file reader would run
// as one of its codes (`@NAME@`, `|07`, `%UN`, `~#`) are kept apart by an
// attribute change that changes nothing: the file shows the same cells.
constexpr int OD_FORM_ANSI = 1, OD_FORM_ANSI_UTF8 = 2, OD_FORM_TEXT = 3, OD_FORM_HTML = 4, OD_FORM_ANSI_BARE = 5;
const char* od_drawn(int form, int rows, const char* title, const char* author, std::size_t* length);
