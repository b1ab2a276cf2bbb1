// The I/O every data file of the door shares (the wall, the banned words,
// the settings and the shared wall's state files): reading a DOS text file
// and replacing a file safely (where a file really is: datapath.h; the
// lock: lock.h).
//
// They keep the DOS text format on every system: CR LF written; on reading
// every CR is dropped, a 0x1A byte ends the file, blanks are kept.
//
// The folder the files live in may be writable by others, so a data file is
// never followed through a symlink someone else made, must be a regular
// file, and is read through one descriptor opened without blocking. A
// symlink that belongs to the door's user or to root (one the sysop made,
// say to share one wall between folders) is followed one step: the new file
// is written beside its target and renamed over the target, so the link
// stays, and the lock is taken beside the target too.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

// An output stream on a file descriptor the door opened itself. What is
// written is kept in memory and goes to the file whole at close(), in one
// write() (more only where the system takes less at a time).
class fdstream : public std::ostream {
 public:
  fdstream() : std::ostream(&buf_) {}
  void open(int fd) {
    buf_.fd = fd;
    buf_.pending.clear();
    clear();
  }
  // Writes what it holds; false when a write failed since open().
  bool close();

 private:
  struct fdbuf : std::streambuf {
    int fd = -1;
    bool failed = false;
    std::string pending;  // written to the stream, not yet to the file
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
  } buf_;
};

// The door's two file streams. `ifile` holds the content of the data file
// being read, read whole (up to kMaxDataFile bytes) through one descriptor;
// `ofile` writes to the descriptor of the file being written.
extern std::istringstream ifile;
extern fdstream ofile;

// The most of a data file the door reads: many times the longest legal
// content of either file. Past it the rest reads as missing.
constexpr std::size_t kMaxDataFile = 64 * 1024;

enum class DataFile {
  Read,     // `ifile` holds the file
  Missing,  // there is no such file
  Refused,  // there, but not to be read: not a regular file, someone else's symlink, others may change it
  Failed,   // there, but an open or a read of it failed (no permission, an I/O error): what it holds is not known
};

// Reads `name` into `ifile`, saying why on the console when it is refused
// or a read fails (a read error is never taken for the end of the file).
// With `trusted`, a file that another user could change (not the door's
// user's or root's, or writable by group or others) is refused too.
// At most `most` bytes are read.
DataFile readdata(const char* name, bool trusted = false, std::size_t most = kMaxDataFile);

// What fills `ofile` with a data file's content: `what` is what it writes,
// handed on by replacefile.
using Writer = void (*)(const void* what);

// Reads `name` into `ifile`; when it is missing, shows `notice` on the local
// console and creates it with `write` (given no `what`) first, taking the
// lock unless the caller holds it already.
DataFile openorcreate(const char* name, const char* notice, Writer write, bool locked);

// Reads one line of `ifile` into a field of `size` bytes (at most size - 1
// characters kept), then skips the rest of that line whatever its length.
// At the end of the file the field is empty.
void getfield(char* field, int size);

// Removes the temporary files that processes now gone left in the door's
// folder beside the wall (each write does so for its own file; this is for
// the sysop's events, which may write none).
void tidytemps();

// Writes one line and the DOS line end to `ofile`.
void putline(const char* text);

// Writes a data file whole: `write(what)` fills `ofile`, which is a temporary file
// in a folder of the door's own beside the file (`.kvxwall-tmp-<uid>`, made
// 0700), then flushed to disk and renamed over the file; the folder is
// flushed too. The new file keeps the mode, group and (where the door may
// set it) owner of the one it replaces. Where no temporary file can be made
// beside it but the file itself is writable, the file is rewritten in place
// (once a run the console says that this is not safe from a crash). With
// `only_if_missing` an existing file is left alone. The caller holds the
// lock. Returns false, with a line on the local console, when it fails.
// With `own`, a file made anew is writable by the door's user alone (a file
// read back with readdata's `trusted`). Without `flush`, nothing of it is
// flushed: readers see the new file at once, and the disk has it once
// flushdata(name) has returned true (the journal keeps the change until
// then, see journal.h).
bool replacefile(const char* name, Writer write, const void* what, bool only_if_missing, bool own = false,
                 bool flush = true);

// Flushes the data file `name` and its folder to disk (what replacefile
// wrote without a flush). True when both were flushed (or it is not there
// and its folder was).
bool flushdata(const char* name);
