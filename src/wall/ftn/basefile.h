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
