// The shared wall never holds up the wall: an add is on the wall at once
// while the JAM base is locked, and reaches the base once it is free; a
// call that ends meanwhile loses nothing; a damaged base never keeps a call
// from ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "call.h"

namespace {

// A door folder whose wall is shared through the JAM base jam/wall.
void shared_wall(const TempDir& dir) {
  ASSERT_EQ(mkdir(dir.file("jam").c_str(), 0755), 0);
  dir.write("kvxwall.ini", "[echo]\nkind = jam\nbase = " + dir.file("jam/wall") +
                               "\naddress = 2:999/1\nbbs = Test A\narea = KVXWALL\n");
}

// Waits, a bounded time, until `file` of `dir` holds every one of `texts`.
bool holds_all(const TempDir& dir, const std::string& file, const std::vector<std::string>& texts) {
  for (int tries = 0; tries < 1000; ++tries) {
    std::string content = dir.read(file);
    bool all = true;
    for (const std::string& t : texts) all = all && content.find(t) != std::string::npos;
    if (all) return true;
    usleep(10000);
  }
  return false;
}

// The entries of the spool whose names end in `ext`, one after another.
std::string spooled(const TempDir& dir, const std::string& ext) {
  std::string all;
  if (!std::filesystem::exists(dir.file("kvxwall.out"))) return all;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("kvxwall.out"))) {
    std::string name = e.path().filename().string();
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
      all += dir.read("kvxwall.out/" + name);
  }
  return all;
}

int sync(const TempDir& dir) {
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-sync"};
  s.cwd = dir.path();
  Call call(s);
  return call.wait_exit(20000);
}

// Four nodes add while the tosser holds the JAM base's lock (as it does
// while it tosses): each entry is on the wall at once, logged, and kept
// waiting in the spool, also for a call that ends by SIGTERM right after
// its add; once the lock goes, -sync posts all four, once.
TEST(SharedAdd, EntriesWaitForABusyBaseWithoutHoldingUpTheWall) {
  TempDir dir;
  shared_wall(dir);
  HeldLock base(dir.file("jam/wall.jhr"), 0, 1);
  ASSERT_TRUE(base.held());
  std::vector<std::unique_ptr<Call>> calls;
  std::vector<std::string> texts;
  for (int n = 1; n <= 4; ++n) {
    texts.push_back("from node " + std::to_string(n));
    calls.push_back(std::make_unique<Call>(
        stdio_call(dir, {"-stdio", "-node", std::to_string(n), "-name", "Node " + std::to_string(n)})));
  }
  for (auto& c : calls) ASSERT_TRUE(c->wait_for("Do you wanna vandallize the wall?")) << c->errors();
  for (auto& c : calls) c->type("yw");
  for (auto& c : calls) ASSERT_TRUE(c->wait_for("Enter your words of wisdom:"));
  for (std::size_t k = 0; k < calls.size(); ++k) calls[k]->type(texts[k] + "\r");
  ASSERT_TRUE(holds_all(dir, "kvxwall.dat", texts)) << dir.read("kvxwall.dat");
  ASSERT_TRUE(base.held());  // all four while the base is locked
  ASSERT_TRUE(calls[0]->wait_until([](const Vt& vt) { return vt.shows("from node 1]"); }));
  kill(calls[0]->pid(), SIGTERM);
  EXPECT_EQ(calls[0]->wait_exit(), 2);
  for (std::size_t k = 1; k < calls.size(); ++k) EXPECT_EQ(calls[k]->leave(), 0);

  std::string log = dir.read("kvxwall.log");
  for (const std::string& t : texts)
    EXPECT_NE(log.find("\tadded\t`bright white`\t" + t + "\t"), std::string::npos) << log;
  // Waiting, or marked as being posted by the post the locked base stopped.
  std::string waiting = spooled(dir, ".ent") + spooled(dir, ".post");
  for (const std::string& t : texts) EXPECT_NE(waiting.find("\t" + t + "\t"), std::string::npos) << waiting;
  EXPECT_EQ(dir.read("jam/wall.jdt"), "");  // nothing posted yet

  base.release();
  EXPECT_EQ(sync(dir), 0);
  std::string posted = dir.read("jam/wall.jdt");
  for (const std::string& t : texts) {
    std::size_t at = posted.find("\r" + t + "\r");
    EXPECT_NE(at, std::string::npos) << posted;
    EXPECT_EQ(posted.find("\r" + t + "\r", at + 1), std::string::npos) << "posted once: " << t;
  }
  EXPECT_EQ(spooled(dir, ".ent") + spooled(dir, ".post"), "") << "nothing waits";
}

// A JAM base whose index claims ten million messages, all of them rubbish:
// the import at the call's start goes on for a long time, and SIGTERM ends
// the call all the same, with the wall whole.
TEST(SharedAdd, SigtermEndsACallWhoseImportReadsADamagedBase) {
  TempDir dir;
  shared_wall(dir);
  std::string fixed(1024, '\0');
  fixed.replace(0, 4, std::string("JAM\0", 4));
  fixed[20] = 1;  // the first message's number
  dir.write("jam/wall.jhr", fixed);
  dir.write("jam/wall.jdt", "");
  dir.write("jam/wall.jdx", "");
  ASSERT_EQ(truncate(dir.file("jam/wall.jdx").c_str(), 10'000'000L * 8), 0);
  Call call(stdio_call(dir, {"-stdio", "-name", "Sam"}));
  // The word list is made just before the import starts.
  for (int tries = 0; tries < 1000 && !dir.exists("kvxwall.cus"); ++tries) usleep(10000);
  ASSERT_TRUE(dir.exists("kvxwall.cus"));
  kill(call.pid(), SIGTERM);
  EXPECT_EQ(call.wait_exit(5000), 2);
  std::string wall = dir.read("kvxwall.dat");
  std::size_t lines = 0;
  for (char c : wall) lines += c == '\n';
  EXPECT_EQ(lines, 44u) << wall;
}

}  // namespace
