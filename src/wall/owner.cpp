#include "wall/owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "wall/datapath.h"

bool actaswallowner(const char** why) {
  if (geteuid() != 0) return true;
  Target t;
  const char* w = nullptr;
  if (!resolve(wallname, t, w)) std::snprintf(t.dir, sizeof t.dir, ".");
  struct stat st;
  bool have = statregular(t, st) == 0;
  if (!have) {
    int dirfd = openfolder(t.dir, nullptr);
    have = dirfd >= 0 && fstat(dirfd, &st) == 0;
    if (dirfd >= 0) close(dirfd);
  }
  if (!have || st.st_uid == 0) return true;  // root's own folder: root it is
  // The owner's groups where the system knows the owner; else none but the
  // wall's group.
  const passwd* pw = getpwuid(st.st_uid);
  gid_t gid = pw ? pw->pw_gid : st.st_gid;
  bool groups = pw ? initgroups(pw->pw_name, gid) == 0 : setgroups(1, &st.st_gid) == 0;
  if (!groups || setgid(gid) != 0 || setuid(st.st_uid) != 0) {
    *why = "root cannot become the wall's owner: run the command as that user";
    return false;
  }
  if (setuid(0) == 0) {  // never to come back
    *why = "root's rights could not be given up: run the command as the wall's owner";
    return false;
  }
  return true;
}
