// Output into the model of the caller's screen (and, for a caller without
// ANSI, the plain text to send), the kit's own notice line, and the bytes
// that bring the caller's terminal up to date with the model.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "doorkit/control.h"
#include "doorkit/screen.h"

namespace odk {

// Model output: plain bytes (no colour codes), a colour change.
void put_bytes(const char* bytes, std::size_t n);
void set_colour(Attr attr);

// A line of the kit's own on the caller's row 24 (a warning), until the
// next key puts back what it covered (clear_notice).
void show_notice(const std::string& text);
void clear_notice();

// Queues what the caller's terminal lacks, once what it was sent before has
// gone: the renderer encodes the difference from what it was sent.
void encode();

}  // namespace odk

// The door's operations this file gives (gathered by doorkit/doorkit.h).

// Sends `value` `times` times; the count is one byte, so larger counts wrap.
void od_repeat(char value, unsigned char times);

void od_clr_scr();                     // clear the screen, cursor to row 1, column 1
void od_clr_line();                    // clear from the cursor to the end of the line
void od_set_cursor(int row, int col);  // 1-based, row first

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
