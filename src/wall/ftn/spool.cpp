/*
 * Keeps each entry that waits for the message base as a small sealed journal text, in a file named
 * by its MSGID's serial. A change comes in through spoolchange, is parsed by readspooled and goes
 * to spoolwrite, which opens the folder with openspool and writes what spooltext builds. On the
 * way out, listspool sorts names by spoolkind and readentry loads one file through the same
 * readspooled. The caller closes the descriptor openspool returns.
 */
#include "wall/ftn/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "wall/datapath.h"
#include "wall/records.h"
#include "wall/shared.h"

namespace {

const char* const spoolname = "kvxwall.out";
const char* const journalheader = "kvxwall.jnl 1";  // a spool file is the journal of its add
constexpr std::size_t kMaxEntry = 64 * 1024;        // a spool file (its add's journal) is a kilobyte or two

// The serial of a MSGID: its last eight hex digits, as the spool names it.
bool serialof(const char* msgid, char* name, std::size_t size, const char* ext) {
  // The serial is what follows the last blank, padded to eight digits: "2:999/1 1a2b3" with "ent"
  // gives "0001a2b3.ent". None, or more than eight characters, is refused.
  const char* blank = std::strrchr(msgid, ' ');
  if (!blank || std::strlen(blank + 1) < 1 || std::strlen(blank + 1) > 8) return false;
  std::snprintf(name, size, "%08lx.%s", std::strtoul(blank + 1, nullptr, 16), ext);
  return true;
}

// Makes the spool in `dirfd` with `mode` (past the umask) unless it is
// there, its name flushed before any entry goes in. False, `err` set, when
// it can be neither made nor found.
bool makespool(int dirfd, mode_t mode, int& err) {
  if (mkdirat(dirfd, spoolname, mode) != 0) {
    err = errno;
    return err == EEXIST;
  }
  // The umask cuts the mode given to mkdirat, so a folder just made is opened and given the full
  // mode; one already there returned above with its mode untouched.
  int fd = openat(dirfd, spoolname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    fchmod(fd, mode);
    close(fd);
  }
  fsync(dirfd);
  return true;
}

}  // namespace

int openspool(bool make, const char** why) {
  Target t;
  const char* w = nullptr;
  if (!resolve(wallname, t, w)) std::snprintf(t.dir, sizeof t.dir, ".");
  int dirfd = openfolder(t.dir, why);
  if (dirfd < 0) return -1;
  // The door's user's alone, or its group's too where the group may write
  // the wall (the nodes of one BBS as users of one group).
  struct stat wall;
  // A wall of mode 0664 gives 0770; one of 0644, or none yet, gives 0700.
  mode_t mode = statregular(t, wall) == 0 && (wall.st_mode & 020) != 0 ? 0770 : 0700;
  int fd = -1;
  // Another user's thing in its place (a folder, a symlink, a file) is set
  // aside, once, and a spool of the door's own made anew.
  for (int tries = 0; tries < 2 && fd < 0; ++tries) {
    int err = 0;
    if (make && !makespool(dirfd, mode, err)) {
      *why = whynot(err);
      break;
    }
    fd = openat(dirfd, spoolname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    err = errno;
    struct stat st;
    // O_NOFOLLOW and O_DIRECTORY make a symlink or a plain file fail to open, so those two errors
    // count as foreign, like an open folder that wallsown refuses.
    bool foreign = fd >= 0 ? fstat(fd, &st) != 0 || !wallsown(st) : err == ELOOP || err == ENOTDIR;
    if (fd >= 0 && foreign) close(fd);
    if (foreign) fd = -1;
    *why = foreign         ? "it is not the door's own: other users may write it"
           : err == ENOENT ? "there is none"
                           : whynot(err);
    if (!foreign || !make || !setaside(dirfd, spoolname)) break;
  }
  close(dirfd);
  return fd;
}

SpoolKind spoolkind(const char* name, unsigned long& serial) {
  // Twelve is the shortest full name, "0001a2b3.ent", so the reads at 8 and 9 stay inside. A
  // leftover ".0001a2b3.ent.tmp" has a digit at 8 and is passed over.
  if (std::strlen(name) < 12 || name[8] != '.') return SpoolKind::Other;
  for (int k = 0; k < 8; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(name[k]))) return SpoolKind::Other;
  serial = std::strtoul(std::string(name, 8).c_str(), nullptr, 16);
  const char* ext = name + 9;
  if (std::strcmp(ext, "ent") == 0) return SpoolKind::Waiting;
  if (std::strcmp(ext, "post") == 0) return SpoolKind::Posting;
  if (std::strcmp(ext, "sent") == 0) return SpoolKind::Sent;
  return SpoolKind::Other;
}

SpoolListing listspool(int fd) {
  SpoolListing l;
  // closedir closes the descriptor it was given, so it gets a copy and the caller's stays open.
  int again = dup(fd);
  DIR* dir = again >= 0 ? fdopendir(again) : nullptr;
  if (!dir) {
    if (again >= 0) close(again);
    l.whole = false;
    return l;
  }
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared first, tells them
    // apart.
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      l.whole = errno == 0;
      break;
    }
    unsigned long serial = 0;
    SpoolKind kind = spoolkind(e->d_name, serial);
    if (kind == SpoolKind::Other) continue;
    if (!l.any || serial > l.top) l.top = serial;
    l.any = true;
    (kind == SpoolKind::Sent ? l.sent : l.entries).push_back(e->d_name);
  }
  closedir(dir);
  std::sort(l.entries.begin(), l.entries.end());
  std::sort(l.sent.begin(), l.sent.end());
  return l;
}

EntryRead readentry(int fd, const char* name, spooled& e) {
  // O_NONBLOCK keeps a FIFO put here from holding up the open; the regular file check then turns
  // it away.
  int f = openat(fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return errno == ENOENT ? EntryRead::Gone : errno == ELOOP ? EntryRead::Bad : EntryRead::Failed;
  struct stat st;
  bool ours =
      fstat(f, &st) == 0 && S_ISREG(st.st_mode) && wallsown(st) && static_cast<std::size_t>(st.st_size) <= kMaxEntry;
  std::string text(ours ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  ssize_t got = ours ? pread(f, &text[0], text.size(), 0) : 0;
  int err = errno;
  close(f);
  if (ours && got != static_cast<ssize_t>(text.size())) {
    errno = got < 0 ? err : EIO;
    return EntryRead::Failed;
  }
  return ours && readspooled(text, e) ? EntryRead::Whole : EntryRead::Bad;
}

bool readspooled(const std::string& text, spooled& e) {
  std::size_t body = 0;
  if (!sealed(text, journalheader, body)) return false;
  struct Found {
    spooled& e;
    bool found;
  } got{e, false};
  records(
      text, body,
      [](const Fields& f, void* ctx) {
        Found& g = *static_cast<Found*>(ctx);
        if (!is(f, "post")) return true;
        // Field 0 is the tag, so the four texts start at 1, in the order spooltext writes them;
        // one that field refuses makes the whole read fail.
        g.found = field(f, 1, g.e.msgid, sizeof g.e.msgid) && field(f, 2, g.e.color, sizeof g.e.color) &&
                  field(f, 3, g.e.msg, sizeof g.e.msg) && field(f, 4, g.e.name, sizeof g.e.name);
        return false;
      },
      &got);
  return got.found;
}

std::string spooltext(const spooled& e) {
  std::string text = std::string(journalheader) + "\n";
  record(text, {"post", e.msgid, e.color, e.msg, e.name});
  seal(text);
  return text;
}

bool spoolchange(const std::string& change) {
  spooled e;
  if (!readspooled(change, e)) return true;  // no entry to post
  char entry[24];
  if (!serialof(e.msgid, entry, sizeof entry, "ent")) {
    console("leaves out the export of", e.msgid, "its MSGID has no serial");
    return true;
  }
  if (spoolwrite(e)) return true;
  char line[200];
  std::snprintf(line, sizeof line, "%s: it waits in the journal for the next change of the wall",
                std::strerror(errno ? errno : EIO));
  console("cannot spool", e.msgid, line);
  return false;
}

bool spoolwrite(const spooled& e) {
  const char* why = nullptr;
  char entry[24], posting[24], sent[24], temp[32];
  if (!serialof(e.msgid, entry, sizeof entry, "ent")) return false;
  serialof(e.msgid, posting, sizeof posting, "post");
  serialof(e.msgid, sent, sizeof sent, "sent");
  int fd = openspool(true, &why);
  if (fd < 0) return false;
  struct stat st;
  // A journal's change may be made again after a crash, so a serial found under any of its three
  // names counts as done; a second file could post the entry twice.
  if (fstatat(fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 || fstatat(fd, posting, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
      fstatat(fd, sent, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    close(fd);
    return true;
  }
  std::string text = spooltext(e);
  std::snprintf(temp, sizeof temp, ".%s.tmp", entry);
  // A temp file left by a killed run would make O_EXCL fail.
  unlinkat(fd, temp, 0);
  int f = openat(fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = f >= 0 && write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(f) == 0;
  if (f >= 0) close(f);
  // The text is flushed before the rename and the folder after it, so a name ending in .ent does
  // not stand for a half-written entry, even after a power cut.
  ok = ok && renameat(fd, temp, fd, entry) == 0 && fsync(fd) == 0;
  if (!ok) unlinkat(fd, temp, 0);
  close(fd);
  return ok;
}
