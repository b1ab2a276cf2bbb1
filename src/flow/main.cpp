// The Scrivelle Wall: a graffiti wall door. One call: the caller reads the
// wall, may write on it, and goes back to the BBS.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doorkit/doorkit.h"
#include "flow/composer.h"
#include "flow/text.h"
#include "flow/wallexport.h"
#include "flow/wallscreen.h"
#include "wall/addentry.h"
#include "wall/datafile.h"
#include "wall/ftn/import.h"
#include "wall/identity.h"
#include "wall/lock.h"
#include "wall/moderate.h"
#include "wall/owner.h"
#include "wall/settings.h"
#include "wall/wallfile.h"
#include "wall/walllog.h"
#include "wall/words.h"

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

// The sysop's own commands, run from a shell in the door's folder with no
// call: -list, -remove N. The code to exit with, or -1 when the command line
// is a call's.
static const char* const sysophelp =
    "  -list             show the wall's entries, numbered, top row first (no call)\n"
    "  -remove N         take entry N off the wall (no call)\n"
    "  -sync             take in the shared wall's new entries (kvxwall.ini; no call)\n"
    "  -export           write the wall's files named in kvxwall.ini (no call)\n"
    "  -show             a call that shows the wall and a key prompt, for a logon sequence\n"
    "                    (nothing at all for a caller without ANSI)\n"
    "  -nowait           with -show: no key prompt, no key read (CP437 unless -utf8)\n";

// The word of a door option, without its dashes (or a slash), or null.
static const char* optionword(const char* arg) {
  const char* word = arg;
  for (int dashes = 0; dashes < 2 && *word == '-'; ++dashes) ++word;
  if (word == arg && *word == '/') ++word;
  return word == arg ? nullptr : word;
}

// The wall on disk has changed: its files are made anew.
static void exported() { exportwall(); }

static int exportcommand(int argc, char*[], const char*) {
  if (argc != 2) {
    std::fprintf(stderr, "kvxwall: -export takes nothing more\n");
    return OD_EXIT_FAILED;
  }
  int real = od_notices_begin();
  flushwall();  // the files show the wall the journal stands for, which stands on disk alone
  int lock = lockwall(LockWait::UntilCallEnds, lockwaitms());
  bool named = lock >= 0 && exportwall();
  unlockwall(lock);
  od_notices_end(real);
  if (lock >= 0 && !named) std::fprintf(stderr, "kvxwall: -export needs a kvxwall.ini here naming files in [export]\n");
  return named ? OD_EXIT_NORMAL : OD_EXIT_FAILED;
}

static int listcommand(int argc, char*[], const char*) {
  if (argc != 2) {
    std::fprintf(stderr, "kvxwall: -list takes nothing more\n");
    return OD_EXIT_FAILED;
  }
  // The listing on standard output; the data files' notices on standard
  // error, a line each, and in the log.
  int real = od_notices_begin();
  int listing = real >= 0 ? dup(real) : -1;
  std::FILE* out = listing >= 0 ? fdopen(listing, "w") : nullptr;
  if (out) {
    listwall(out);
    std::fclose(out);
  } else if (listing >= 0) {
    close(listing);
  }
  od_notices_end(real);
  return out ? OD_EXIT_NORMAL : OD_EXIT_FAILED;
}

static int synccommand(int argc, char*[], const char*) {
  od_command_signals();  // a signal ends it between two steps, with what it holds let go
  int real = od_notices_begin();
  bool on = argc == 2 && echoon();
  if (on) loadcuss();
  int got = on ? echoimport(true, exported) : 0;
  if (on) flushwall();  // the sysop's event: the wall's files stand on disk alone
  od_notices_end(real);
  if (!on) {
    std::fprintf(stderr, "kvxwall: -sync needs a kvxwall.ini naming an echo area here, and nothing more\n");
    return OD_EXIT_FAILED;
  }
  std::printf("%d new entries\n", got);
  int code = od_signal_exit();
  return code >= 0 ? code : OD_EXIT_NORMAL;
}

// -remove N, or -remove=N (`glued`: the N after "=").
static int removecommand(int argc, char* argv[], const char* glued) {
  const char* value = "";
  if (glued) {
    if (argc != 2) return -1;  // not the sysop's command
    value = glued;
  } else if (argc == 3) {
    value = argv[2];
  }
  char* end = nullptr;
  long n = std::strtol(value, &end, 10);
  if (!*value || *end || n < 1 || n > kWallEntries) {
    std::fprintf(stderr, "kvxwall: -remove takes the number of an entry, 1 (top) to %d\n", kWallEntries);
    return OD_EXIT_FAILED;
  }
  int real = od_notices_begin();
  loadcuss();  // an entry brought back from the log meets the banned words too
  int code = removeentry(static_cast<int>(n), exported);
  od_notices_end(real);
  return code;
}

// The sysop's commands: each gets the command line and the value glued to
// its word with "=" (or null). The code to exit with, or -1 when the
// command line is a call's.
// `settings`: the command acts on what kvxwall.ini says (the exports, the
// echo area), so a kvxwall.ini that cannot be read stops it first.
static const struct {
  const char* word;
  int (*run)(int argc, char* argv[], const char* value);
  bool settings;
} sysopcommands[] = {{"export", exportcommand, true},
                     {"list", listcommand, false},
                     {"sync", synccommand, true},
                     {"remove", removecommand, true}};

// Whether kvxwall.ini is there and cannot be read: said on the console (a
// command's notices, on standard error and in the log), and nothing is
// guessed in its place.
static bool unreadablesettings() {
  int real = od_notices_begin();
  bool unreadable = settings().unreadable;
  od_notices_end(real);
  return unreadable;
}

// `refused`: the run may not touch the wall's folder, and says so on
// standard error instead (only the sysop's commands have it to themselves).
static int sysopcommand(int argc, char* argv[], const char* refused) {
  if (argc < 2) return -1;
  const char* word = optionword(argv[1]);
  if (!word) return -1;
  for (const auto& c : sysopcommands) {
    std::size_t n = std::strlen(c.word);
    if (strncasecmp(word, c.word, n) != 0) continue;
    bool glued = word[n] == '=' && std::strcmp(c.word, "remove") == 0;
    if ((word[n] == '\0' || glued) && refused) {
      std::fprintf(stderr, "kvxwall: %s\n", refused);
      return OD_EXIT_FAILED;
    }
    if (c.settings && unreadablesettings()) return OD_EXIT_FAILED;
    if (word[n] == '\0') return c.run(argc, argv, nullptr);
    if (glued) return c.run(argc, argv, word + n + 1);
  }
  return -1;
}

// A call for a BBS's logon sequence: the wall as the door draws it, then
// "[Hit a key]" (none with `nowait`, which reads nothing of the caller's
// line: keys typed meanwhile are the BBS's), and back to the BBS. Nothing is
// written. A caller without ANSI gets nothing at all: a logon that shows
// the wall to every caller must not stop at the ANSI gate's key prompt.
[[noreturn]] static void showcall(int nowait) {
  kvxwall twall[kWallEntries];
  char ver[30];
  if (!od_control.user_ansi) od_exit(0, FALSE);
  copytext(ver, sizeof ver, wallver);
  peekwall(twall);
  drawwall(twall, ver);
  if (!nowait) hitakey();
  od_exit(0, FALSE);
}

// The program's identity and the door's hooks, for the kit.
static void identify() {
  copytext(od_control.od_prog_name, sizeof od_control.od_prog_name, wname);
  copytext(od_control.od_prog_version, sizeof od_control.od_prog_version, wvers);
  copytext(od_control.od_prog_copyright, sizeof od_control.od_prog_copyright, wcopy);
  copytext(od_control.od_logfile_name, sizeof od_control.od_logfile_name, logfile);
  od_control.od_help_options = sysophelp;
  od_control.od_call_ending = logcallend;
  copytext(od_control.od_cmd_name, sizeof od_control.od_cmd_name, "kvxwall");
  od_control.od_log_notice = lognotice;
}

// -show and -nowait are the door's; the rest of the command line goes into
// `kitargs` (at most 63 and a null) for the kit. Its count, or -1 with a
// line on standard error.
static int dooroptions(int argc, char* argv[], char* kitargs[], int& show, int& nowait) {
  int kitargc = 0;
  for (int k = 0; k < argc; ++k) {
    const char* word = k > 0 ? optionword(argv[k]) : nullptr;
    if (word && strcasecmp(word, "show") == 0)
      show = 1;
    else if (word && strcasecmp(word, "nowait") == 0)
      nowait = 1;
    else if (kitargc < 63)
      kitargs[kitargc++] = argv[k];
  }
  kitargs[kitargc] = nullptr;
  if (argc > 63 || (nowait && !show)) {
    std::fprintf(stderr, "kvxwall: %s\n", nowait && !show ? "-nowait goes with -show" : "too many arguments");
    return -1;
  }
  return kitargc;
}

// Yes in the main menu: the colour, the message and the add, unless this
// call has added as many entries as the sysop allows a call.
static void writeonwall(const char* datebuf, int& added) {
  if (settings().adds > 0 && added >= settings().adds) {
    wallfull();
    return;
  }
  rlcolor();
  dataentry();
  if (addentry(kvxcolor, kvxmessage, datebuf, od_control.user_name, exported)) added++;
}

int main(int argc, char* argv[]) {
  kvxwall twall[kWallEntries];
  char ver[30];
  char dat[30];
  char datebuf[9];
  int stop;

  identify();
  const char* why = nullptr;
  bool isowner = actaswallowner(&why);  // root in the folder acts as the wall's owner
  int code = sysopcommand(argc, argv, isowner ? nullptr : why);
  if (code >= 0) return code;

  char* kitargs[64];
  int show = 0, nowait = 0;
  int kitargc = dooroptions(argc, argv, kitargs, show, nowait);
  if (kitargc < 0) return OD_EXIT_FAILED;
  od_parse_cmd_line(kitargc, kitargs);
  od_control.od_leave_input = static_cast<char>(nowait);  // keys typed at logon stay the BBS's
  od_init();
  if (!isowner) {  // nothing of root's is left in the wall's folder
    od_sysop_notice(why);
    od_exit(OD_EXIT_FAILED, FALSE);
  }
  if (show) showcall(nowait);
  // A kvxwall.ini that cannot be read (said on the sysop's console): the
  // door runs neither a local wall nor a shared one on a guess.
  if (settings().unreadable) od_exit(OD_EXIT_FAILED, FALSE);

  std::time_t now = std::time(nullptr);
  if (std::strftime(datebuf, sizeof datebuf, "%m/%d/%y", std::localtime(&now)) == 0)
    copytext(datebuf, sizeof datebuf, "01/01/70");

  ansicheck();
  logcallstart();
  loadcuss();
  echoimport(false, exported);  // what the other BBSes wrote since the last call
  finishleft(exported);         // and what a stopped door left, before the wall is shown

  copytext(ver, sizeof ver, wallver);
  int added = 0;  // entries this call has put on the wall, against the sysop's bound
  stop = 0;
  while (!stop) {
    loadwall(twall);
    drawwall(twall, ver);
    switch (od_popup_menu("Do you wanna vandallize the wall?", "^No|^Yes|^About", 20, 18, 0, MENU_NO_ESCAPE)) {
      case 1: stop = 1; break;
      case 2: writeonwall(datebuf, added); break;
      case 3: aboutscreen(); break;
      case -1:
        stop = 1;  // no menu can be shown: leave rather than redraw for ever
        break;
      default: break;
    }
  }
  closingscreen(ver, dat, sizeof dat);
}
