// One echomail message as the wall reads and writes it, whichever kind of
// base holds it.
#pragma once

struct echomsg {
  unsigned long number;  // its number in the base (JAM message number, or N of N.msg)
  bool local;            // written on this system
  char from[36];         // the writer's name
  char to[36];           // "All" for the wall's own
  char subject[72];
  char msgid[101];  // "zone:net/node serial", or empty
  char oaddr[101];  // the origin address (JAM OADDRESS, else the origin line's)
  char date[15];    // MM/DD/YY it was written, or empty
  long written;     // and when, in seconds since 1970 (its writer's clock), 0 when not known
  char text[2048];  // the text, CR line ends, kludges as ^A lines (the first 2047 bytes)
};

// The kinds of base: a JAM base, a *.MSG folder.
enum class BaseKind { Jam, Msg };
