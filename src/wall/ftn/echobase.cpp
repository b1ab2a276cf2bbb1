/*
 * Picks the JAM or the *.MSG code by `kind` for posting and reading, clearing `why` first so that
 * no stale reason survives.
 */
#include "wall/ftn/echobase.h"

#include <sys/stat.h>

#include <cstdio>

#include "wall/ftn/jambase.h"
#include "wall/ftn/msgbase.h"

bool postmessage(BaseKind kind, const char* base, const echomsg& m, const char* pid, bool wait, const char** why) {
  *why = nullptr;
  // A *.MSG message carries its PID in its text.
  return kind == BaseKind::Jam ? postjam(base, m, pid, wait, why) : postmsg(base, m, why);
}

bool readmessages(BaseKind kind, const char* base, unsigned long after, bool (*take)(const echomsg&, void*), void* ctx,
                  const char** why, unsigned long* highest) {
  *why = nullptr;
  unsigned long top = 0;
  bool ok = kind == BaseKind::Jam ? readjam(base, after, take, ctx, why) : readmsg(base, after, take, ctx, why, top);
  if (highest) *highest = kind == BaseKind::Msg ? top : after;
  return ok;
}

bool basethere(BaseKind kind, const char* base) {
  char path[1040];
  // At most 1000 bytes of `base` plus ".jhr" and the terminator make 1005, within the buffer.
  std::snprintf(path, sizeof path, "%.1000s%s", base, kind == BaseKind::Jam ? ".jhr" : "");
  struct stat st;
  // Any failure of stat, a folder that denies access included, counts as no base.
  return stat(path, &st) == 0;
}
