// The data files in a folder others may write: what the sysop put there is
// kept, and nobody can turn the door against other files.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "child.h"
#include "wall/addentry.h"
#include "wall/datafile.h"
#include "wall/lock.h"
#include "wall/wallfile.h"
#include "wall/words.h"
#include "wall_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class Safety : public InWallDir {
 protected:
  void SetUp() override {
    InWallDir::SetUp();
    quiet([] {
      kvxwall wall[kWallEntries];
      loadwall(wall);
    });
  }
  // Runs `f` with the console's notices captured; returns them.
  static std::string quiet(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    std::string err = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout() + err;
  }
  static bool add(const char* msg) {
    bool ok = false;
    quiet([&] { ok = addentry("`bright green`", msg, "12/22/26", "Tess"); });
    return ok;
  }
  std::string newest() {
    kvxwall wall[kWallEntries];
    quiet([&] { loadwall(wall); });
    return wall[10].tmsg;
  }
};

TEST_F(Safety, SysopsOwnFilesBesideTheDataFilesSurvive) {
  for (const char* name : {"kvxwall.dat.backup", "kvxwall.dat.261222", "kvxwall.dat.old-01", "kvxwall.cus.backup"})
    dir_.write(name, "the sysop's own\r\n");
  ASSERT_TRUE(add("after the backups"));
  std::remove(dir_.file("kvxwall.cus").c_str());
  quiet([] { loadcuss(); });  // made again
  for (const char* name : {"kvxwall.dat.backup", "kvxwall.dat.261222", "kvxwall.dat.old-01", "kvxwall.cus.backup"})
    EXPECT_EQ(dir_.read(name), "the sysop's own\r\n") << name;
}

// Two folders share one wall through a symlink the sysop made: adds from
// both land in the one file, and the link stays a link.
TEST_F(Safety, SymlinkTheSysopMadeSharesOneWall) {
  TempDir other;
  ASSERT_EQ(symlink(dir_.file("kvxwall.dat").c_str(), other.file("kvxwall.dat").c_str()), 0);
  ASSERT_TRUE(add("from the first folder"));
  ASSERT_EQ(in_child([&] {
              if (chdir(other.path().c_str()) != 0) return 2;
              return add("from the second folder") ? 0 : 1;
            }),
            0);
  ASSERT_TRUE(add("the first again"));
  EXPECT_TRUE(fs::is_symlink(other.file("kvxwall.dat")));
  EXPECT_FALSE(fs::is_symlink(dir_.file("kvxwall.dat")));
  std::string wall = dir_.read("kvxwall.dat");
  for (const char* msg : {"from the first folder", "from the second folder", "the first again"})
    EXPECT_NE(wall.find(msg), std::string::npos) << msg;
  EXPECT_FALSE(other.exists("kvxwall.lck")) << "the lock is taken beside the wall itself";
}

TEST_F(Safety, FifoAndForeignSymlinkAreRefusedWithoutBlocking) {
  TempDir elsewhere;
  elsewhere.write("secret", "the door's user's secret\r\n");
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool needs_root;
  };
  const Case kCases[] = {
      {"a FIFO", [this] { ASSERT_EQ(mkfifo(dir_.file("kvxwall.dat").c_str(), 0666), 0); }, false},
      {"someone else's symlink",
       [&] {
         ASSERT_EQ(symlink(elsewhere.file("secret").c_str(), dir_.file("kvxwall.dat").c_str()), 0);
         ASSERT_EQ(lchown(dir_.file("kvxwall.dat").c_str(), kNobody, kNobody), 0);
       },
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;
    std::remove(dir_.file("kvxwall.dat").c_str());
    c.plant();
    kvxwall wall[kWallEntries];
    std::string said = quiet([&] { loadwall(wall); });
    EXPECT_NE(said.find("cannot read kvxwall.dat"), std::string::npos) << said;
    for (const kvxwall& r : wall) EXPECT_STREQ(r.tmsg, "");  // its content is never shown
    said = quiet([] { EXPECT_FALSE(addentry("`bright green`", "through it?", "12/22/26", "Tess")); });
    EXPECT_EQ(elsewhere.read("secret"), "the door's user's secret\r\n");
  }
  // A FIFO in place of the word list: the default list refuses.
  ASSERT_EQ(mkfifo(dir_.file("kvxwall.cus").c_str(), 0666), 0);
  quiet([] { loadcuss(); });
  EXPECT_TRUE(cussing("oh shit"));
}

TEST_F(Safety, ReplacedWallKeepsModeAndGroup) {
  ASSERT_EQ(chmod(dir_.file("kvxwall.dat").c_str(), 0640), 0);
  gid_t group = getegid();
  if (geteuid() == 0) {
    group = kNobody;
    ASSERT_EQ(chown(dir_.file("kvxwall.dat").c_str(), static_cast<uid_t>(-1), group), 0);
  }
  ASSERT_TRUE(add("mode kept?"));
  struct stat st;
  ASSERT_EQ(stat(dir_.file("kvxwall.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, group);
  // Its lock opens for those who may write it, and only for writing.
  ASSERT_EQ(stat(dir_.file("kvxwall.lck").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0200u);
}

// A folder the door's user cannot write, with data files it can: the add
// rewrites the wall in place, as the door always did.
TEST_F(Safety, ReadOnlyFolderWithAWritableWallStillAdds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user";
  ASSERT_EQ(chmod(dir_.file("kvxwall.dat").c_str(), 0666), 0);
  quiet([] { unlockwall(lockwall()); });  // the lock follows: writable by all
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_EQ(in_child([] { return add("kept in place") ? 0 : 1; }, nullptr, kNobody), 0);
  EXPECT_EQ(newest(), "kept in place");
}

// The same folder and wall, and no kvxwall.lck made yet (none can be):
// the wall file itself is the lock, rewritten in place, said once.
TEST_F(Safety, ReadOnlyFolderWithoutALockLocksTheWallItself) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user";
  ASSERT_EQ(chmod(dir_.file("kvxwall.dat").c_str(), 0666), 0);
  std::remove(dir_.file("kvxwall.lck").c_str());
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  std::string said;
  auto twice = [] {
    return addentry("`bright green`", "first in place", "12/22/26", "Tess") &&
                   addentry("`bright green`", "second in place", "12/22/26", "Tess")
               ? 0
               : 1;
  };
  EXPECT_EQ(in_child(twice, &said, kNobody), 0) << said;
  EXPECT_EQ(newest(), "second in place");
  std::size_t once = said.find("the wall itself is locked");
  EXPECT_NE(once, std::string::npos) << said;
  EXPECT_EQ(said.find("the wall itself is locked", once + 1), std::string::npos) << "once a run: " << said;
  // While another holds that lock, an add waits for it, as long as the
  // sysop's bound.
  dir_.write("kvxwall.ini", "[wall]\nlockwait = 1\n");
  ASSERT_EQ(chmod(dir_.file("kvxwall.ini").c_str(), 0644), 0);
  HeldLock held(dir_.file("kvxwall.dat"), 0, 1);
  ASSERT_TRUE(held.held());
  EXPECT_EQ(in_child([] { return add("waits") ? 1 : 0; }, &said, kNobody), 0) << "not while the wall is locked";
}

// Another local user's kvxwall.lck, held by them for ever, stops nothing:
// it is set aside, with a console line, and the door makes its own.
TEST_F(Safety, AnotherUsersLockFileIsSetAside) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  std::remove(dir_.file("kvxwall.lck").c_str());
  dir_.write("kvxwall.lck", "");
  ASSERT_EQ(chown(dir_.file("kvxwall.lck").c_str(), kNobody, kNobody), 0);
  HeldLock held(dir_.file("kvxwall.lck"), 0, 0);
  ASSERT_TRUE(held.held());
  bool ok = false;
  std::string said = quiet([&] { ok = addentry("`bright green`", "past the foreign lock", "12/22/26", "Tess"); });
  EXPECT_TRUE(ok) << said;
  EXPECT_EQ(newest(), "past the foreign lock");
  EXPECT_NE(said.find("sets aside kvxwall.lck"), std::string::npos) << said;
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("kvxwall.lck").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid()) << "the lock is the door's own now";
}

TEST_F(Safety, OversizedFileIsReadOnlyAsFarAsMakesSense) {
  dir_.write("kvxwall.dat", "`bright red`\r\nfirst\r\n01/01/26\r\nAnn\r\n");
  ASSERT_EQ(truncate(dir_.file("kvxwall.dat").c_str(), 1L << 30), 0);  // a sparse gigabyte
  kvxwall wall[kWallEntries];
  quiet([&] { loadwall(wall); });
  EXPECT_STREQ(wall[0].tmsg, "first");
  EXPECT_STREQ(wall[10].tmsg, "");
}

// Another local user who can write the folder swaps every new file in it
// for a symlink to a victim, as fast as inotify tells them: through 200
// adds the victim is never touched, and kvxwall.dat is never a link of the
// door's making.
TEST_F(Safety, SwapAttackNeverReachesTheVictim) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  TempDir victim_dir;
  victim_dir.write("victim", "untouched\n");
  ASSERT_EQ(chmod(victim_dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(victim_dir.file("victim").c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  std::string victim = victim_dir.file("victim"), dir = dir_.path();

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t attacker = fork();
  if (attacker == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
    int in = inotify_init1(0);
    inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    char c = 1;
    (void)!write(ready[1], &c, 1);
    char buf[4096];
    for (int swaps = 0;;) {
      ssize_t n = read(in, buf, sizeof buf);
      if (n <= 0) _exit(0);
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (!ev->len || std::strncmp(ev->name, ".attack", 7) == 0) continue;
        std::string link = dir + "/.attack" + std::to_string(swaps++);
        if (symlink(victim.c_str(), link.c_str()) == 0) rename(link.c_str(), (dir + "/" + ev->name).c_str());
      }
    }
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  for (int n = 0; n < 200; ++n) {
    add(("add " + std::to_string(n)).c_str());
    struct stat st;
    if (lstat(dir_.file("kvxwall.dat").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      ASSERT_EQ(st.st_uid, kNobody) << "a link the door made, at add " << n;
    }
  }
  kill(attacker, SIGKILL);
  waitpid(attacker, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(victim_dir.read("victim"), "untouched\n");
}

// Another user's symlink anywhere on the way to a file the door writes
// (not only its last name) is not followed: an export's folder swapped for
// it never lets the door write where that user points. The sysop's own
// symlink (the door's user's or root's) still is.
TEST_F(Safety, AForeignSymlinkedFolderOnTheWayIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a symlink to another user";
  ASSERT_EQ(mkdir(dir_.file("victim").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("served").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir_.file("victim").c_str(), dir_.file("web").c_str()), 0);
  ASSERT_EQ(lchown(dir_.file("web").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(symlink(dir_.file("served").c_str(), dir_.file("sysops").c_str()), 0);  // root's own
  // Written as every data file and export is: whole, then renamed, in a
  // run of its own; what the console got in `out`.
  std::string out;
  auto writes = [&out](const std::string& path) {
    auto body = [&] {
      return replacefile(
                 path.c_str(), [](const void*) { ofile << "x"; }, nullptr, false)
                 ? 0
                 : 1;
    };
    return in_child(body, &out) == 0;
  };
  EXPECT_FALSE(writes(dir_.file("web/wall.ans"))) << "refused: " << out;
  EXPECT_NE(out.find("a folder on the way is a symlink someone else made"), std::string::npos) << out;
  EXPECT_FALSE(dir_.exists("victim/wall.ans"));
  EXPECT_TRUE(writes(dir_.file("sysops/wall.txt"))) << out;
  EXPECT_TRUE(dir_.exists("served/wall.txt")) << "the sysop's own symlink is followed";
}

// A temporary folder another user made in advance where the door makes
// its own never makes it rewrite the wall in place: a folder of a random
// name stands in for one write, and goes again.
TEST_F(Safety, AForeignTemporaryFolderNeverForcesAnInPlaceWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  std::string tmp = ".kvxwall-tmp-" + std::to_string(geteuid());
  fs::remove_all(dir_.file(tmp));
  ASSERT_EQ(mkdir(dir_.file(tmp).c_str(), 0700), 0);
  ASSERT_EQ(chown(dir_.file(tmp).c_str(), kNobody, kNobody), 0);
  struct stat before {};
  ASSERT_EQ(stat(dir_.file("kvxwall.dat").c_str(), &before), 0);
  std::string said = quiet([] { EXPECT_TRUE(addentry("`bright green`", "replaced whole", "12/22/26", "Tess")); });
  struct stat after {};
  ASSERT_EQ(stat(dir_.file("kvxwall.dat").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written whole and renamed, not in place: " << said;
  EXPECT_EQ(said.find("in place"), std::string::npos) << said;
  EXPECT_NE(newest(), "");
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(e.path().filename().string().rfind(tmp + ".", 0) == 0) << "left behind: " << e.path();
  struct stat theirs {};
  ASSERT_EQ(stat(dir_.file(tmp).c_str(), &theirs), 0);
  EXPECT_EQ(theirs.st_uid, kNobody) << "their folder is left as it was";
}

}  // namespace
