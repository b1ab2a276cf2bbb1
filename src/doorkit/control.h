// The door kit's control record, as a door sees it, and the exit codes of a
// call: what every part of the kit and every door shares.
#pragma once

#include <cstddef>

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// How a call ends: the process's exit code.
constexpr int OD_EXIT_NORMAL = 0;        // the caller left through the door
constexpr int OD_EXIT_CARRIER_LOST = 1;  // end of input, hang-up, reset connection, a line that takes nothing
constexpr int OD_EXIT_SYSOP = 2;         // ended by the sysop (a sysop key, or SIGTERM)
constexpr int OD_EXIT_TIME_UP = 3;       // the caller's time ran out
constexpr int OD_EXIT_INACTIVE = 4;      // no key for the inactivity time
constexpr int OD_EXIT_FAILED = 10;       // the command line, drop file or line unusable; a sysop's command failed

struct od_control_t {
  // Written by the door before od_init().
  char od_prog_name[40];                    // the program's name, for the kit's messages
  char od_prog_version[40];                 // its version text
  char od_prog_copyright[40];               // its copyright line
  char od_logfile_name[80];                 // the log od_log_write appends to; empty: none
  const char* od_help_options;              // lines of the door's own options for -help, or null
  void (*od_call_ending)();                 // called once as the call ends, whatever ends it, before
                                            // the last bytes leave and the process exits; or null
  char od_cmd_name[16];                     // the command's name: each line the kit writes on standard
                                            // error or to the system log begins with it and ": "
  bool (*od_log_notice)(const char* text);  // logs a notice in the door's own log: true when
                                            // it is logged; null: notices are not logged
  char od_leave_input;                      // non-zero: the call reads nothing of the caller's line
                                            // and asks the terminal nothing, so that keys typed
                                            // meanwhile stay for the BBS (a call that only shows
                                            // something); the charset is the command line's, else CP437

  // Filled by od_init(); the door only reads them.
  char user_name[36];       // the caller's name, at most 35 characters
  char user_ansi;           // non-zero when the caller's terminal takes ANSI
  int od_node;              // the node number, 0 when unknown
  char user_terminal[128];  // what the caller's terminal was found to be, for the log:
                            // "UTF-8 (the terminal's answer), VTE, REP on, 80x24"
};

extern od_control_t od_control;
