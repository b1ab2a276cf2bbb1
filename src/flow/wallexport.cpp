/*
 * Draws the wall from disk once through drawwall, then renders that one drawing in the form each
 * named file needs and has replacefile write it.
 */
#include "flow/wallexport.h"

#include "doorkit/doorkit.h"
#include "flow/wallscreen.h"
#include "wall/datafile.h"
#include "wall/identity.h"
#include "wall/settings.h"
#include "wall/shared.h"
#include "wall/wallfile.h"

namespace {

// Top border, title, credit and divider, eleven entries, bottom border: 4 + 11 + 1. It has to
// follow any change to kWallEntries.
constexpr int kWallRows = 16;  // the wall's box: rows 1 to 16

struct Drawn {
  const char* bytes;
  std::size_t length;
};

void writedrawn(const void* what) {
  const Drawn& d = *static_cast<const Drawn*>(what);
  ofile.write(d.bytes, static_cast<std::streamsize>(d.length));
}

}  // namespace

bool exportwall() {
  const exportfiles& e = settings().exports;
  if (!e.ansi[0] && !e.utf8[0] && !e.text[0] && !e.html[0]) return false;
  kvxwall wall[kWallEntries];
  // Still true: the result tells whether a file is named, not whether one was written.
  if (!readondisk(wall)) return true;
  char ver[30];
  copytext(ver, sizeof ver, wallver);
  od_draw_begin();
  drawwall(wall, ver);
  od_draw_end();
  const struct {
    const char* path;
    int form;
  } files[] = {{e.ansi, e.sauce ? OD_FORM_ANSI : OD_FORM_ANSI_BARE},
               {e.utf8, OD_FORM_ANSI_UTF8},
               {e.text, OD_FORM_TEXT},
               {e.html, OD_FORM_HTML}};
  for (const auto& f : files) {
    if (!f.path[0]) continue;
    Drawn d{nullptr, 0};
    d.bytes = od_drawn(f.form, kWallRows, wallver, wname, &d.length);
    // A file that fails does not keep the later ones from being written.
    replacefile(f.path, writedrawn, &d, false);
  }
  return true;
}
