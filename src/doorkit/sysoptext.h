// The door's text (CP437 bytes, as callers type and see it) as the sysop
// reads it: in a listing on the sysop's terminal and in the log, which a
// sysop reads with a pager or grep on a terminal of today.
//
// Where the locale's charset is UTF-8 the text is converted to UTF-8, each
// CP437 byte from 0x80 up to the character it shows; otherwise it stays
// CP437 and the bytes a terminal of 8 bits takes for controls (C1, 0x80 to
// 0x9F) are escaped. Control bytes (below 0x20, and 0x7F) are escaped in
// either form, so no text of a caller's or a remote system's ever acts on
// the sysop's terminal.
#pragma once

#include <cstddef>
#include <string>

#include "doorkit/control.h"

namespace odk {

// True when the locale (LC_ALL, LC_CTYPE, LANG) names UTF-8 as its charset.
bool locale_is_utf8();

enum class TextUse {
  Listing,  // shown on a terminal: control bytes as \xHH
  Log,      // a field of a log line: also backslash, tab, CR and LF escaped
            // (\\ \t \r \n), so that the line reads back as it was written
};

// `cp437` as the sysop reads it, in UTF-8 or not (see above).
std::string sysop_text(const std::string& cp437, bool utf8, TextUse use);

// How many columns sysop_text's result takes on the terminal (each CP437
// glyph one column).
std::size_t text_columns(const std::string& shown, bool utf8);

// The length of the longest start of sysop_text's result `shown` that has
// at most `max` bytes and cuts no escape or character in two.
std::size_t whole_prefix(const std::string& shown, std::size_t max, bool utf8);

// A log field back as the door's text: the escapes undone and, when the
// field is UTF-8, each character turned back into its CP437 byte. A field
// written in CP437 (by a door whose locale is not UTF-8, or by an older
// door) reads back as it was; one is taken for UTF-8 only when every byte
// from 0x80 up in it is part of a UTF-8 character CP437 has.
std::string from_log(const std::string& field);

}  // namespace odk

// The door's operations this file gives (gathered by doorkit/doorkit.h).

// UTF-8 text (a message from another system, say) as the door's CP437:
// each character CP437 has becomes its byte, one it has not becomes '?',
// the C1 controls (U+0080 to U+009F) are dropped, and so is a byte that is
// not part of a UTF-8 character. Into `dst` of `size` bytes.
void od_utf8_to_cp437(char* dst, std::size_t size, const char* utf8);
