// The program's identity texts, fixed at build time.
#pragma once

extern const char* const wallver;  // the title: wall header, closing screen, default entries
extern const char* const walldat;  // the version date
extern const char* const wname;    // program name handed to the kit
extern const char* const wvers;    // version handed to the kit
extern const char* const wcopy;    // copyright handed to the kit
extern const char* const wauthor;  // the author's name, 10 characters
