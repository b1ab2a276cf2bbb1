// Nodes of a BBS adding to one wall at the same moment, in real processes.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "wall/addentry.h"
#include "wall/ftn/post.h"
#include "wall/ftn/spool.h"
#include "wall/wallfile.h"
#include "wall_fixture.h"

namespace {

class SharedWall : public InWallDir {};

// Waits until the parent closes the pipe: every child starts at once.
void wait_for_start(int fd) {
  char c;
  while (read(fd, &c, 1) > 0) {
  }
}

// `n` children, child k running `body(k)` once the parent closes both ends
// of `start`: every one begins at once.
std::vector<pid_t> held_children(const int (&start)[2], int n, const std::function<int(int)>& body) {
  std::vector<pid_t> pids;
  pids.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    pids.push_back(start_child([&start, &body, k] {
      close(start[1]);
      wait_for_start(start[0]);
      return body(k);
    }));
  }
  return pids;
}

// Waits for each child and expects it to have exited 0.
void expect_clean_exits(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

bool whole(const kvxwall* wall) {
  for (int k = 0; k < kWallEntries; ++k)
    if (!wall[k].tcolor[0] || !wall[k].tmsg[0] || !wall[k].tdate[0] || !wall[k].tname[0]) return false;
  return true;
}

TEST_F(SharedWall, ElevenNodesAddingAtOnceKeepEveryEntry) {
  testing::internal::CaptureStdout();
  kvxwall wall[kWallEntries];
  loadwall(wall);  // a fresh default wall
  testing::internal::GetCapturedStdout();

  int start[2];
  ASSERT_EQ(pipe(start), 0);
  constexpr int kAdders = 11;
  std::vector<pid_t> adders = held_children(start, kAdders, [](int n) {
    std::string msg = "node " + std::to_string(n) + " was here";
    return addentry("`bright green`", msg.c_str(), "12/22/26", "Node") ? 0 : 1;
  });
  // A reader loading the wall the whole time, as a node drawing it does.
  pid_t reader = fork();
  if (reader == 0) {
    close(start[1]);
    wait_for_start(start[0]);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    kvxwall seen[kWallEntries];
    while (!dir_.exists("stop") && std::chrono::steady_clock::now() < until) {
      loadwall(seen);
      if (!whole(seen)) _exit(1);
    }
    _exit(0);
  }
  close(start[0]);
  close(start[1]);  // go

  expect_clean_exits(adders);
  dir_.write("stop", "");
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reader saw a partial wall";

  loadwall(wall);
  std::set<std::string> messages;
  for (const kvxwall& r : wall) messages.insert(r.tmsg);
  for (int n = 0; n < kAdders; ++n) EXPECT_EQ(messages.count("node " + std::to_string(n) + " was here"), 1u) << n;
  EXPECT_EQ(lines("kvxwall.dat").size(), 44u);
}

// 64 processes adding 30 entries each to a shared wall at once, their posts
// racing each other into one *.MSG area: every entry is posted once, none
// given up, by the time the last flush is done.
TEST_F(SharedWall, EveryAddOfSixtyFourProcessesIsPostedOnce) {
  dir_.write("kvxwall.ini",
             "[echo]\nkind = msg\nbase = " + dir_.file("area") + "\naddress = 2:999/1\nbbs = Test A\narea = KVXWALL\n");
  ASSERT_EQ(mkdir(dir_.file("area").c_str(), 0755), 0);
  testing::internal::CaptureStdout();
  kvxwall wall[kWallEntries];
  loadwall(wall);
  testing::internal::GetCapturedStdout();
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  constexpr int kAdders = 64, kEach = 30;
  std::vector<pid_t> adders = held_children(start, kAdders, [](int n) {
    for (int k = 0; k < kEach; ++k) {
      std::string msg = "p" + std::to_string(n) + " e" + std::to_string(k) + ".";
      if (!addentry("`bright green`", msg.c_str(), "12/22/26", "Node")) return 1;
    }
    return 0;
  });
  close(start[0]);
  close(start[1]);  // go
  expect_clean_exits(adders);
  // What the last flushes left (one found another posting) goes now.
  pid_t last = start_child([] {
    echoflush(false);
    return 0;
  });
  waitpid(last, nullptr, 0);
  std::map<std::string, int> posted;
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("area"))) {
    std::string text = dir_.read("area/" + e.path().filename().string());
    std::size_t at = text.find("\rp");
    if (at != std::string::npos) ++posted[text.substr(at + 1, text.find('.', at) - at - 1)];
  }
  EXPECT_EQ(posted.size(), static_cast<std::size_t>(kAdders * kEach));
  for (const auto& [msg, times] : posted) EXPECT_EQ(times, 1) << msg;
}

}  // namespace
