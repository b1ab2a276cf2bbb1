// A node killed at the worst moment, and a disk that cannot take the write.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <ctime>
#include <filesystem>

#include "child.h"
#include "wall/addentry.h"
#include "wall/lock.h"
#include "wall/wallfile.h"
#include "wall_fixture.h"

namespace {

class Faults : public InWallDir {
 protected:
  void SetUp() override {
    InWallDir::SetUp();
    testing::internal::CaptureStdout();
    kvxwall wall[kWallEntries];
    loadwall(wall);
    testing::internal::GetCapturedStdout();
    before_ = dir_.read("kvxwall.dat");
  }
  // The door's temporary files, in its own folder beside the wall (and
  // none in the wall's folder itself).
  std::vector<std::filesystem::path> temp_files() {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (e.path().filename().string().rfind("kvxwall.dat.", 0) == 0) found.push_back(e.path());
    for (const auto& p : found) EXPECT_EQ(p.parent_path().filename(), private_folder()) << p;
    return found;
  }
  static std::string private_folder() { return ".kvxwall-tmp-" + std::to_string(geteuid()); }
  std::string before_;
};

pid_t child(void (*body)(int), int fd) {
  return start_child([body, fd] {
    body(fd);
    return 0;
  });
}

TEST_F(Faults, KilledWhileHoldingTheLock) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = child(
      [](int fd) {
        lockwall();
        char c = 'L';
        (void)!write(fd, &c, 1);
        pause();  // holds the lock until killed
      },
      ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  pid_t adder = child([](int) { _exit(addentry("`dark red`", "after the kill", "12/22/26", "Next") ? 0 : 1); }, -1);
  usleep(100 * 1000);
  EXPECT_EQ(waitpid(adder, nullptr, WNOHANG), 0) << "the add waits for the lock";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  int status = 0;
  waitpid(adder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  kvxwall wall[kWallEntries];
  loadwall(wall);
  EXPECT_STREQ(wall[10].tmsg, "after the kill");
  close(ready[0]);
  close(ready[1]);
}

// The half-written temporary file a killed writer leaves.
void write_half_then_die(const void*) {
  putline("`bright red`");
  putline("half a wall");
  ofile.flush();
  raise(SIGKILL);
}

TEST_F(Faults, KilledWhileWritingItsTemporaryFile) {
  pid_t writer = child(
      [](int) {
        int lock = lockwall();
        replacefile("kvxwall.dat", write_half_then_die, nullptr, false);
        unlockwall(lock);
      },
      -1);
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(dir_.read("kvxwall.dat"), before_) << "the wall is whole";
  std::vector<std::filesystem::path> left = temp_files();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(addentry("`dark red`", "another caller", "12/22/26", "Next"));
  EXPECT_EQ(temp_files().size(), 0u) << "its writer is gone: the next write removes it";
  // One whose writer still runs (this process, say) may be a running add's:
  // it stays until it is older than any add takes.
  std::string running = dir_.file(private_folder() + "/kvxwall.dat." + std::to_string(getpid()) + "-abcdef");
  dir_.write(private_folder() + "/kvxwall.dat." + std::to_string(getpid()) + "-abcdef", "half");
  ASSERT_TRUE(addentry("`dark red`", "a caller", "12/22/26", "Next"));
  EXPECT_EQ(temp_files().size(), 1u);
  timespec old[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, running.c_str(), old, 0), 0);  // two minutes ago
  ASSERT_TRUE(addentry("`dark red`", "next caller", "12/22/26", "Next"));
  EXPECT_EQ(temp_files().size(), 0u) << "the stale temporary file is gone";
  kvxwall wall[kWallEntries];
  loadwall(wall);
  EXPECT_STREQ(wall[10].tmsg, "next caller");
  EXPECT_STREQ(wall[9].tmsg, "a caller");
  EXPECT_STREQ(wall[8].tmsg, "another caller");
  EXPECT_STREQ(wall[7].tmsg, wall[0].tmsg);  // the rest as before: the defaults
}

}  // namespace
