// The entries added here that wait to be posted to the shared wall's
// message base: a file each in kvxwall.out beside the wall, named by the
// serial of its MSGID ("0001a2b3.ent"), put there in the same step as the
// wall took the entry (see journal.h) and kept until the base holds it
// (the posts: post.h). Nothing is given up for count: the spool is bounded by the disk alone.
//
// A post marks its entry first ("….post"), so that one a killed process
// left half done is looked for in the base before it goes there: posted
// once, whatever ends the door. The last one posted stays as "….sent", the
// mark of the last serial used.
#pragma once

#include <string>
#include <vector>

// An entry waiting to be posted, as the spool keeps it.
struct spooled {
  char msgid[101];
  char color[20];
  char msg[80];
  char name[36];
};

// Reads the entry of a spool file (a journal whose change had one: see journal.h) from
// its whole text; false when the text is not a whole journal with one.
bool readspooled(const std::string& text, spooled& e);

// The text of a spool file holding only `e` (for entries an older version
// kept in kvxwall.ftn).
std::string spooltext(const spooled& e);

// Puts the entry of the change `change` (a whole journal text with a post)
// into the spool, flushed, unless it is there already. False, with a
// console line, when it cannot be now (a full disk, an I/O error): the
// journal keeps the change for the next holder of the wall's lock.
bool spoolchange(const std::string& change);

// Writes `e` into the spool, unless it is there already (an entry an older
// version kept in kvxwall.ftn). False when it cannot be written.
bool spoolwrite(const spooled& e);

// The spool beside the wall, opened (made, the door's user's alone, when
// `make`): only when it is the door's user's or root's and nobody else may
// write it, as an entry there is posted as this BBS's. -1, with `why` set,
// when it cannot be had.
int openspool(bool make, const char** why);

// What a name of the spool is, and its serial.
enum class SpoolKind { Waiting, Posting, Sent, Other };
SpoolKind spoolkind(const char* name, unsigned long& serial);

// The spool's entries waiting or being posted, oldest first; the last ones
// sent; the newest serial it has used (`any`: it has used one).
struct SpoolListing {
  std::vector<std::string> entries;
  std::vector<std::string> sent;
  unsigned long top = 0;
  bool any = false;
  bool whole = true;  // false when a read of the folder failed: it may hold more
};
SpoolListing listspool(int fd);

// Reads the spool file `name` of the spool `fd`: only a regular file of
// the door's user's (or root's) that nobody else may write, a whole entry.
enum class EntryRead {
  Whole,   // `e` holds it
  Bad,     // read whole and found not to be one of the door's entries
  Failed,  // not read now (an I/O error, errno set): it stays for a later try
  Gone,    // there is no such file any more
};
EntryRead readentry(int fd, const char* name, spooled& e);
