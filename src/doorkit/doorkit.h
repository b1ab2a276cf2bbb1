// The door kit, as a door sees it: the control record and the od_ operations.
//
// Output goes into the kit's model of the caller's screen; bytes reach the
// caller while the kit waits (for a key, or at the end of the call), as fast
// as the line takes them. Inside any call that waits for a key the kit may
// end the process on its own: carrier lost, the sysop's keys, time used up.
//
// What the door writes on standard output during a call is a notice for the
// sysop and never reaches the caller.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>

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

  // Filled by od_init(); the door only reads them.
  char user_name[36];       // the caller's name, at most 35 characters
  char user_ansi;           // non-zero when the caller's terminal takes ANSI
  int od_node;              // the node number, 0 when unknown
  char user_terminal[128];  // what the caller's terminal was found to be, for the log:
                            // "UTF-8 (the terminal's answer), VTE, REP on, 80x24"
};

extern od_control_t od_control;

// Takes the kit's settings from the command line. Prints the options and
// exits for -help; prints one line and exits with the start-up exit code for
// a command line it cannot use.
void od_parse_cmd_line(int argc, char* argv[]);

// Starts the call: the caller is connected and od_control's caller fields
// are filled when it returns.
void od_init();

// Sends `value` `times` times; the count is one byte, so larger counts wrap.
void od_repeat(char value, unsigned char times);

void od_clr_scr();                     // clear the screen, cursor to row 1, column 1
void od_clr_line();                    // clear from the cursor to the end of the line
void od_set_cursor(int row, int col);  // 1-based, row first

// Waits for a key (wait TRUE) or looks for one (wait FALSE, 0 if none) and
// returns it without echo: the character typed, '\r' for Enter, 8 for
// Backspace (also DEL), 27 for Escape, 0 for keys without a character
// (arrows and the like).
char od_get_key(int wait);

// Line input with echo into `buffer` (at least `maximum` + 1 bytes): keeps
// characters from `lowest` to `highest`, up to `maximum` of them; Backspace
// erases; Enter ends the input and prints "\n\r".
void od_input_str(char* buffer, int maximum, unsigned char lowest, unsigned char highest);

// A framed pop-up menu with its top-left corner at (left, top), 1-based.
// Items are separated by '|'; '^' marks the next character as the item's hot
// key (otherwise its first character). Returns the chosen item's 1-based
// number, 0 when the caller backs out (Escape, without the flag below), or
// -1 when the box does not fit on the screen. What the box covered and the
// colour in effect are restored before it returns.
constexpr unsigned MENU_NO_ESCAPE = 0x0008;  // Escape does not back out
int od_popup_menu(const char* title, const char* text, int left, int top, int level, unsigned flags);

// Appends one line to the log od_control.od_logfile_name: the local date
// and time with its UTC offset, then `fields`, separated by tabs, each
// escaped so that the line is always one line (backslash, tab, CR and LF as
// \\ \t \r \n, other control bytes as \xHH). False when it cannot be
// written.
bool od_log_write(std::initializer_list<const char*> fields);

// With `on` TRUE, the lines od_log_write writes are held back; with FALSE
// they are appended all at once, in one write, and flushed to disk.
// Returns FALSE, errno set, when that write fails (none of them is left
// half written where the disk allows taking it back).
int od_log_hold(int on);

// A log field as od_log_write wrote it, back as the door's text: into `dst`
// of `size` bytes (at most size - 1 kept).
void od_log_field(char* dst, std::size_t size, const char* field);

// UTF-8 text (a message from another system, say) as the door's CP437:
// each character CP437 has becomes its byte, one it has not becomes '?',
// the C1 controls (U+0080 to U+009F) are dropped, and so is a byte that is
// not part of a UTF-8 character. Into `dst` of `size` bytes.
void od_utf8_to_cp437(char* dst, std::size_t size, const char* utf8);

// The door's text as the sysop's terminal shows it: UTF-8 where the
// locale's charset is UTF-8, else CP437 with the bytes a terminal takes for
// controls escaped; control bytes as \xHH in either. Into `dst` of `size`
// bytes, never cutting a character or an escape; returns the columns it
// takes on the terminal.
std::size_t od_sysop_text(char* dst, std::size_t size, const char* text);

// Cuts the next blocking system call short: after `ms` milliseconds it
// returns with EINTR (0: the timer is stopped). The kit's one timer, for a
// wait the door must bound, such as a slice of a wait for a file lock; the
// kit owns the signals, this one too.
void od_interrupt_after(long ms);

// One line for the sysop (a data file that could not be written, a setting
// passed over): during a call, or a command's notices, a notice (logged
// through od_log_notice, shown where the sysop looks and never on the
// caller's line); otherwise a line on standard error.
void od_sysop_notice(const char* text);

// For the door's own commands, run with no call: SIGINT, SIGTERM and
// SIGHUP end the command as they end a call rather than the process at
// once. From the first of them od_pause returns false, so that the command
// finishes the step it is in and lets go of what it holds; od_signal_exit
// then gives the exit code the signal asks for (as a call's: 2, or 1 for a
// hang-up), or -1 while none has come.
void od_command_signals();
int od_signal_exit();

// For the door's own commands, run with no call: what the door writes on
// standard output from here on is a notice, shown on standard error as a
// line of its own and appended to the log. Returns a descriptor of the real
// standard output, for the command's own output (-1: none).
int od_notices_begin();
// Shows and logs what is left of the notices and gives standard output
// back (the descriptor od_notices_begin returned, which this closes).
void od_notices_end(int stdout_fd);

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

// Waits `ms` milliseconds while the call goes on: keys that come are kept
// for later, output still reaches the caller, and the kit may end the call
// (its rules hold while it waits). Outside a call, a plain pause.
void od_sleep(unsigned long ms);

// The same wait for work of the door's own that must not be cut halfway (a
// lock, a message base): it never ends the call, but returns false as soon
// as the call must end (a signal, the carrier, the time, the sysop), so the
// door can unwind, let go of what it holds and say what happened; the next
// wait for the caller then ends the call. With `ms` 0 it only looks.
bool od_pause(unsigned long ms);

// Ends the call and the process with exit code `errorlevel`. With `term_call`
// FALSE the caller stays connected and the BBS takes over.
[[noreturn]] void od_exit(int errorlevel, int term_call);

// Formatted output with colour codes: only "%s" conversions, each with a
// text argument. The format must be a literal, so that a format that is not
// text-only is a compile-time error.
namespace odk {

constexpr int count_text_conversions(const char* format) {
  int n = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == 's')
      ++n;
    else if (*p != '%')
      return -1;  // anything but %s and %% (or a lone % at the end)
  }
  return n;
}

void print_formatted(const char* format, const char* const* args, int count);

template <int Conversions, typename... Args>
inline void printf_checked(const char* format, Args... args) {
  static_assert(Conversions >= 0, "od_printf takes only %s conversions");
  static_assert(Conversions == sizeof...(Args), "od_printf needs one text argument per %s");
  static_assert((std::is_convertible<Args, const char*>::value && ...), "od_printf arguments must be texts");
  const char* texts[sizeof...(Args) + 1] = {static_cast<const char*>(args)..., nullptr};
  print_formatted(format, texts, Conversions);
}

}  // namespace odk

#define od_printf(format, ...) ::odk::printf_checked<::odk::count_text_conversions(format)>(format, ##__VA_ARGS__)
