// What the two kinds of message base share: little-endian fields, reads and
// writes at an offset, the files of a base opened safely, the local clock
// both keep their time stamps in, and the origin line's address.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>

void put16(unsigned char* p, unsigned v);
void put32(unsigned char* p, unsigned long v);
unsigned get16(const unsigned char* p);
unsigned long get32(const unsigned char* p);

// Reads or writes exactly `n` bytes at `offset`. A read that finds the file
// shorter is false with errno 0; one that fails keeps the system's errno.
// A write the disk takes only part of is false with ENOSPC.
bool readat(int fd, void* buf, std::size_t n, off_t offset);

// Reads of one file through a block of 64 KB, for a reader that goes
// through the file in order (a JAM base's index, headers and texts): a read
// inside the block is served from it, any other reads the block from its
// offset, so a message costs a fraction of a system call, not one for each
// of its parts. As readat: false with errno 0 when the file holds less, a
// failed read keeps its errno.
class BlockRead {
 public:
  void reset(int fd) {
    fd_ = fd;
    len_ = 0;
  }
  bool read(void* out, std::size_t n, off_t at);
  // The next read goes to the file: what it held when the block was read
  // may have changed since (a writer appending).
  void forget() { len_ = 0; }

 private:
  int fd_ = -1;
  off_t start_ = 0;
  std::size_t len_ = 0;
  unsigned char block_[65536];
};
bool writeat(int fd, const void* buf, std::size_t n, off_t offset);

// Opens one file of a base: never through a symlink (nor made through one),
// never blocking on a FIFO, and only a regular file. -1 with errno set
// (EINVAL: not a regular file).
int openbasefile(const char* path, int flags);

// The local wall clock, as JAM and *.MSG keep time stamps.
std::time_t localclock();

// The origin line's address: what stands in the last parentheses of
// " * Origin: ... (zone:net/node)", or empty.
void originaddress(const char* text, char* out, std::size_t size);
