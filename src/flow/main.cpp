// The Scrivelle Wall: a graffiti wall door. One call: the caller reads the
// wall, may write on it, and goes back to the BBS.
#include <cstdio>
#include <ctime>

#include "composer.h"
#include "doorkit.h"
#include "identity.h"
#include "text.h"
#include "wallfile.h"
#include "wallscreen.h"
#include "words.h"

static void aboutscreen() {
  od_clr_scr();
  od_printf("`bright blue`");
  brokenline();
  od_printf("`bright cyan`");
  od_printf("The Scrivelle Wall is free for any board to run. The latest version is on\n\r");
  od_printf("the author's board, The Leaky Capacitor BBS, in the door files area.\n\r");
  od_printf("Questions, bug reports and new banned words are welcome by mail to the\n\r");
  od_printf("sysop of The Leaky Capacitor, or by netmail to Dax Korrin at 1:555/1997.\n\r");
  od_printf("`bright blue`");
  brokenline();
  hitakey();
}

[[noreturn]] static void closingscreen(const char* ver, char* dat, std::size_t datsize) {
  std::snprintf(dat, datsize, "Version Date: %.15s", walldat);
  od_clr_scr();
  od_printf("`bright blue`\n\r\n\r\n\r");
  brokenline();
  od_printf("`bright cyan`");
  center(ver);
  center(dat);
  od_printf("\n\r");
  od_printf("`bright cyan`\n\r");
  center("Programmed by Dax Korrin for the callers of The Leaky Capacitor");
  od_printf("\n\r");
  center("Voice (555) 010-1997   Data (555) 010-2400   Netmail 1:555/1997");
  od_printf("\n\r");
  center("Dax Korrin, P.O. Box 1997, Springfield");
  od_printf("`bright blue`");
  brokenline();
  hitakey();
  od_exit(0, FALSE);
}

int main(int argc, char* argv[]) {
  kvxwall twall[kWallEntries];
  char ver[30];
  char dat[30];
  char datebuf[9];
  int stop;

  copytext(od_control.od_prog_name, sizeof od_control.od_prog_name, wname);
  copytext(od_control.od_prog_version, sizeof od_control.od_prog_version, wvers);
  copytext(od_control.od_prog_copyright, sizeof od_control.od_prog_copyright, wcopy);
  copytext(od_control.od_logfile_name, sizeof od_control.od_logfile_name, wlog);
  od_parse_cmd_line(argc, argv);
  od_init();

  std::time_t now = std::time(nullptr);
  if (std::strftime(datebuf, sizeof datebuf, "%m/%d/%y", std::localtime(&now)) == 0)
    copytext(datebuf, sizeof datebuf, "01/01/70");

  ansicheck();
  loadcuss();

  copytext(ver, sizeof ver, wallver);
  stop = 0;
  while (!stop) {
    loadwall(twall);
    drawwall(twall, ver);
    switch (od_popup_menu("Do you wanna vandallize the wall?", "^No|^Yes|^About", 20, 18, 0, 8)) {
      case 1:
        stop = 1;
        break;
      case 2:
        rlcolor();
        dataentry();
        addentry(kvxcolor, kvxmessage, datebuf, od_control.user_name);
        break;
      case 3:
        aboutscreen();
        break;
      case -1:
        stop = 1;  // no menu can be shown: leave rather than redraw for ever
        break;
      default:
        break;
    }
  }
  closingscreen(ver, dat, sizeof dat);
}
