// The wall where callers and visitors already look: files that show it,
// for a BBS's logon sequence and its web page, made from the wall on disk
// by the same screen and renderer a call uses.
#pragma once

// Writes the files kvxwall.ini's [export] section names (an ANSI screen in
// CP437 with SAUCE, its UTF-8 twin, plain text, an HTML page), each
// replaced whole as the data files are, from the wall as it is on disk. The
// caller holds the wall's lock. False when no file is named.
bool exportwall();
