// Code page 437: the byte set BBS screens are drawn in, and its Unicode
// counterpart for terminals that speak UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace odk {

// The Unicode code point a CP437 byte shows as. Bytes 1 to 31 and 127 are
// the PC's glyphs (smileys, arrows, the house), byte 0 shows as a blank.
char32_t cp437_to_unicode(std::uint8_t byte);

// The CP437 byte that shows a code point, or -1 when CP437 has none.
int unicode_to_cp437(char32_t cp);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace odk
