// The two kinds of FTN echo-area message base the wall travels through: a
// JAM base (four files .jhr .jdt .jdx .jlr) and a *.MSG folder (one N.msg
// file a message). Both keep one echo area; the sysop's tosser carries it.
#pragma once

#include <cstddef>

// One echomail message as the wall reads and writes it.
struct echomsg {
  unsigned long number;  // its number in the base (JAM message number, or N of N.msg)
  bool local;            // written on this system
  char from[36];         // the writer's name
  char to[36];           // "All" for the wall's own
  char subject[72];
  char msgid[101];  // "zone:net/node serial", or empty
  char oaddr[101];  // the origin address (JAM OADDRESS, else the origin line's)
  char date[15];    // MM/DD/YY it was written, or empty
  char text[2048];  // the text, CR line ends, kludges as ^A lines (the first 2047 bytes)
};

enum class BaseKind { Jam, Msg };

// Adds a message marked local and not yet sent, so that the tosser's scan
// exports it. `pid` is the program's PID kludge. A JAM base's lock is
// waited for (bounded) only with `wait`; else a base busy now is not
// written. False, with `why` set, when it cannot be written (a busy base
// included).
bool postmessage(BaseKind kind, const char* base, const echomsg& m, const char* pid, bool wait, const char** why);

// Calls `take` for each message numbered above `after`, in the order they
// arrived, until it returns false. A message that cannot be read is passed
// over with a line on the console. False, with `why` set, when the base
// cannot be read at all; a base that does not exist yet has no messages.
// `highest`, when given, gets the highest number a *.MSG folder holds (for
// a JAM base: `after`).
bool readmessages(BaseKind kind, const char* base, unsigned long after, bool (*take)(const echomsg& m),
                  const char** why, unsigned long* highest = nullptr);

// The MSGID of message `number` of a *.MSG folder, into `out`; false when
// there is no such message.
bool msgidat(const char* dir, unsigned long number, char* out, std::size_t size);

// The JAM CRC-32 of `s`, ASCII lower-cased first.
unsigned long jamcrc(const char* s, std::size_t n);
