// A node killed at the worst moment, and a disk that cannot take the write.
#include <sys/wait.h>

#include <csignal>
#include <filesystem>

#include "wall_fixture.h"
#include "wallfile.h"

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
  int temp_files() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().rfind("kvxwall.dat.", 0) == 0) ++n;
    return n;
  }
  std::string before_;
};

pid_t child(void (*body)(int), int fd) {
  pid_t pid = fork();
  if (pid == 0) {
    body(fd);
    _exit(0);
  }
  return pid;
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
void write_half_then_die() {
  putline("`bright red`");
  putline("half a wall");
  ofile.flush();
  raise(SIGKILL);
}

TEST_F(Faults, KilledWhileWritingItsTemporaryFile) {
  pid_t writer = child(
      [](int) {
        int lock = lockwall();
        replacefile("kvxwall.dat", write_half_then_die, false);
        unlockwall(lock);
      },
      -1);
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(dir_.read("kvxwall.dat"), before_) << "the wall is whole";
  EXPECT_EQ(temp_files(), 1);
  ASSERT_TRUE(addentry("`dark red`", "next caller", "12/22/26", "Next"));
  EXPECT_EQ(temp_files(), 0) << "the stale temporary file is gone";
  kvxwall wall[kWallEntries];
  loadwall(wall);
  EXPECT_STREQ(wall[10].tmsg, "next caller");
  EXPECT_STREQ(wall[9].tmsg, wall[0].tmsg);  // the rest as before: the defaults
}

}  // namespace
