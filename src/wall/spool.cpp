#include "wall/spool.h"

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

#include "doorkit/doorkit.h"
#include "wall/busyfile.h"
#include "wall/datapath.h"
#include "wall/echobase.h"
#include "wall/echotext.h"
#include "wall/lock.h"
#include "wall/msgbase.h"
#include "wall/records.h"
#include "wall/settings.h"
#include "wall/shared.h"

namespace {

const char* const spoolname = "kvxwall.out";
const char* const journalheader = "kvxwall.jnl 1";  // a spool file is the journal of its add
const char* const pid = "KVXWALL 2.3";
const char* const subject = "KVXWALL wall entry";
constexpr std::size_t kMaxEntry = 4096;  // a spool file is a few hundred bytes
constexpr long kDay = 86400;             // entries waiting longer are worth a word

const echoarea& ftn() { return settings().echo; }

// Opens the spool beside the wall, making it (the door's user's alone)
// when `make`. It is used only when it is the door's user's or root's and
// nobody else may write it: an entry there is posted as this BBS's. -1 when
// it cannot be had (`why` set).
int openspool(bool make, const char** why) {
  Target t;
  const char* w = nullptr;
  if (!resolve(wallname, t, w)) std::snprintf(t.dir, sizeof t.dir, ".");
  int dirfd = openfolder(t.dir, why);
  if (dirfd < 0) return -1;
  if (make && mkdirat(dirfd, spoolname, 0700) != 0 && errno != EEXIST) {
    *why = whynot(errno);
    close(dirfd);
    return -1;
  }
  int fd = openat(dirfd, spoolname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(dirfd);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0)) {
    close(fd);
    *why = "it is not the door's own: other users may write it";
    return -1;
  }
  if (fd < 0) *why = errno == ENOENT ? "there is none" : whynot(errno);
  return fd;
}

// One name of the spool: its serial and what it is.
enum class Kind { Waiting, Posting, Sent, Other };
Kind kindof(const char* name, unsigned long& serial) {
  if (std::strlen(name) < 12 || name[8] != '.') return Kind::Other;
  for (int k = 0; k < 8; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(name[k]))) return Kind::Other;
  serial = std::strtoul(std::string(name, 8).c_str(), nullptr, 16);
  const char* ext = name + 9;
  if (std::strcmp(ext, "ent") == 0) return Kind::Waiting;
  if (std::strcmp(ext, "post") == 0) return Kind::Posting;
  if (std::strcmp(ext, "sent") == 0) return Kind::Sent;
  return Kind::Other;
}

// The spool's entries, oldest first, and the newest serial it has used.
struct Listing {
  std::vector<std::string> entries;  // waiting or being posted
  std::vector<std::string> sent;
  unsigned long top = 0;
  bool any = false;  // a serial was seen at all
};

Listing listspool(int fd) {
  Listing l;
  int again = dup(fd);
  DIR* dir = again >= 0 ? fdopendir(again) : nullptr;
  if (!dir) {
    if (again >= 0) close(again);
    return l;
  }
  while (dirent* e = readdir(dir)) {
    unsigned long serial = 0;
    Kind kind = kindof(e->d_name, serial);
    if (kind == Kind::Other) continue;
    if (!l.any || serial > l.top) l.top = serial;
    l.any = true;
    (kind == Kind::Sent ? l.sent : l.entries).push_back(e->d_name);
  }
  closedir(dir);
  std::sort(l.entries.begin(), l.entries.end());
  std::sort(l.sent.begin(), l.sent.end());
  return l;
}

// The serial of a MSGID: its last eight hex digits, as the spool names it.
bool serialof(const char* msgid, char* name, std::size_t size, const char* ext) {
  // What follows the last blank, one to eight characters, is padded to eight digits: "2:999/1
  // 1a2b3" with "ent" gives "0001a2b3.ent". spoolkind relies on that width, and it makes a sort by
  // name a sort by serial.
  const char* blank = std::strrchr(msgid, ' ');
  if (!blank || std::strlen(blank + 1) < 1 || std::strlen(blank + 1) > 8) return false;
  std::snprintf(name, size, "%08lx.%s", std::strtoul(blank + 1, nullptr, 16), ext);
  return true;
}

// Reads the spool file `name` whole: only a regular file of the door's
// user's (or root's) that nobody else may write.
bool readentry(int fd, const char* name, spooled& e) {
  int f = openat(fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return false;
  struct stat st;
  bool ours = fstat(f, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
              (st.st_mode & 022) == 0 && static_cast<std::size_t>(st.st_size) <= kMaxEntry;
  std::string text(ours ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  bool read = ours && pread(f, &text[0], text.size(), 0) == static_cast<ssize_t>(text.size());
  close(f);
  return read && readspooled(text, e);
}

// The message of an entry.
void buildmessage(const spooled& e, echomsg& m) {
  m = echomsg{};
  copytext(m.from, sizeof m.from, e.name);
  copytext(m.to, sizeof m.to, "All");
  copytext(m.subject, sizeof m.subject, subject);
  copytext(m.msgid, sizeof m.msgid, e.msgid);
  copytext(m.oaddr, sizeof m.oaddr, ftn().address);
  entrytext(m.text, sizeof m.text, e.color, e.msg, ftn().kind == BaseKind::Msg ? m.msgid : nullptr, pid, ftn().bbs,
            ftn().address);
}

// Whether the base holds a message with this MSGID already (a post a killed
// process made, or was making).
struct Looking {
  const char* msgid;
  bool found;
};
bool holds(const char* msgid) {
  Looking l{msgid, false};
  const char* why = nullptr;
  readmessages(
      ftn().kind, ftn().base, 0,
      [](const echomsg& m, void* ctx) {
        Looking& look = *static_cast<Looking*>(ctx);
        look.found = std::strcmp(m.msgid, look.msgid) == 0;
        return !look.found;
      },
      &l, &why);
  return l.found;
}

// Puts `e` into the base, the tosser's busy file held for the one message.
// False, with a console line when it is worth one, when it did not go.
bool post(const spooled& e, bool wait) {
  int busy = ftn().kind == BaseKind::Msg ? takebusy(ftn().busy, wait) : -1;
  if (busy == -2) {
    if (wait) console("leaves entries waiting:", ftn().busy, "the tosser is busy");
    return false;
  }
  static echomsg m;
  buildmessage(e, m);
  const char* why = nullptr;
  bool ok = postmessage(ftn().kind, ftn().base, m, pid, wait, &why);
  givebusy(busy, ftn().busy);
  if (!ok) console("cannot post to", ftn().base, why ? why : "it cannot be written");
  return ok;
}

// The entry `name` of the spool `fd`, posted once: marked as being posted
// (flushed to disk, so that no crash can take the mark back once the base
// may hold it), put into the base unless it holds it already, then kept as
// the last one sent. False when it stays waiting.
bool postentry(int fd, const std::string& name, bool wait, std::string& lastsent) {
  spooled e{};
  unsigned long serial = 0;
  Kind kind = kindof(name.c_str(), serial);
  if (!readentry(fd, name.c_str(), e)) {
    console("sets aside", name.c_str(), "a spool file that is not a whole entry of the door's own");
    renameat(fd, name.c_str(), fd, (name + ".bad").c_str());
    return true;
  }
  char posting[24], sent[24];
  std::snprintf(posting, sizeof posting, "%08lx.post", serial);
  std::snprintf(sent, sizeof sent, "%08lx.sent", serial);
  if (kind == Kind::Waiting) {
    if (renameat(fd, name.c_str(), fd, posting) != 0) return false;
    fsync(fd);
  } else if (holds(e.msgid)) {
    kind = Kind::Sent;  // posted before it could be marked so
  }
  if (kind != Kind::Sent && !post(e, wait)) return false;
  renameat(fd, posting, fd, sent);
  if (!lastsent.empty() && lastsent != sent) unlinkat(fd, lastsent.c_str(), 0);
  lastsent = sent;
  return true;
}

// Says once a run when the oldest entry waiting is more than a day old.
void sayold(const Listing& l) {
  static bool said = false;
  unsigned long oldest = 0;
  if (said || l.entries.empty() || kindof(l.entries.front().c_str(), oldest) == Kind::Other) return;
  if (static_cast<long>(std::time(nullptr)) - static_cast<long>(oldest) <= kDay) return;
  said = true;
  char why[120];
  std::snprintf(why, sizeof why, "%zu entries wait to be posted, the oldest for more than a day", l.entries.size());
  console("holds entries back from", ftn().base, why);
}

// One pass over the spool: how many went; `stopped` when one could not.
int postpass(int fd, bool wait, bool& stopped) {
  Listing l = listspool(fd);
  sayold(l);
  std::string lastsent = l.sent.empty() ? "" : l.sent.back();
  for (std::size_t k = 0; k + 1 < l.sent.size(); ++k) unlinkat(fd, l.sent[k].c_str(), 0);
  int posted = 0;
  for (const std::string& name : l.entries) {
    if (posted > 0 && !od_pause(0)) break;  // a signal: what is left waits
    if (!postentry(fd, name, wait, lastsent)) {
      stopped = true;
      break;
    }
    ++posted;
  }
  return posted;
}

}  // namespace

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
        // The fields go straight into the caller's entry, so after a false result it may be partly
        // filled and must not be used.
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

bool spoolserial(unsigned long& serial) {
  const char* why = nullptr;
  int fd = openspool(true, &why);
  if (fd < 0) {
    static bool said = false;
    if (!said) console("leaves out the export of entries:", spoolname, why);
    said = true;
    return false;
  }
  Listing l = listspool(fd);
  close(fd);
  unsigned long now = static_cast<unsigned long>(std::time(nullptr)) & 0xFFFFFFFFul;
  serial = l.any && l.top >= now ? (l.top + 1) & 0xFFFFFFFFul : now;  // never back, never twice
  return true;
}

void spoolentry(int dirfd, const char* name, const char* msgid) {
  char entry[24];
  const char* why = "its MSGID has no serial";
  int fd = serialof(msgid, entry, sizeof entry, "ent") ? openspool(true, &why) : -1;
  // The rename puts the whole journal in place in one step. When it fails, errno is read before
  // close can change it.
  if (fd >= 0 && renameat(dirfd, name, fd, entry) == 0) {
    close(fd);
    return;
  }
  if (fd >= 0) {
    why = whynot(errno);
    close(fd);
  }
  console("leaves out the export of", msgid, why);
  unlinkat(dirfd, name, 0);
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
  // A file in any of the three states means the entry was spooled before; a second one could be
  // posted again.
  if (fstatat(fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 || fstatat(fd, posting, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
      fstatat(fd, sent, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    close(fd);
    return true;
  }
  std::string text = spooltext(e);
  // In ".0001a2b3.ent.tmp" the ninth character is a digit, not a dot, so spoolkind says Other and
  // listings skip a half-written file. A leftover of that name is removed first, or O_EXCL would
  // fail.
  std::snprintf(temp, sizeof temp, ".%s.tmp", entry);
  unlinkat(fd, temp, 0);
  int f = openat(fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The data is synced before the rename and the folder after it, so that a crash does not leave
  // the final name on a partly written file.
  bool ok = f >= 0 && write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(f) == 0;
  if (f >= 0) close(f);
  ok = ok && renameat(fd, temp, fd, entry) == 0 && fsync(fd) == 0;
  if (!ok) unlinkat(fd, temp, 0);
  close(fd);
  return ok;
}

void echoflush(bool wait) {
  if (!ftn().on) return;
  // Rounds: entries added while a pass ran (their own flush found this one
  // posting) go in the next.
  for (int round = 0; round < 1000; ++round) {
    int flusher = lockexport();
    if (flusher < 0) return;
    const char* why = nullptr;
    int fd = openspool(false, &why);
    if (fd < 0) {
      unlockwall(flusher);
      return;
    }
    if (ftn().kind == BaseKind::Msg) removeposttemps(ftn().base);
    bool stopped = false;
    int posted = postpass(fd, wait, stopped);
    Listing left = posted > 0 && !stopped ? listspool(fd) : Listing{};
    close(fd);
    unlockwall(flusher);
    if (left.entries.empty() || !od_pause(0)) return;
  }
}
