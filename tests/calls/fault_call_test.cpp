// The real door on a folder it cannot write and on a full disk: the wall is
// kept whole, and the sysop is told on the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "call.h"

namespace {

// A call that adds one entry; returns what the caller saw of it.
struct Outcome {
  int code;
  std::string bottom_row;
  std::string errors;
  std::string received;  // every byte the caller got
};

Outcome add_one(const CallSetup& s) {
  Call call(s);
  Outcome o{-1, "", "", ""};
  if (!call.wait_for("Do you wanna vandallize the wall?")) {
    o.code = call.wait_exit();
    return o;
  }
  call.type("y");
  if (!call.wait_for("What color do you wanna use?")) return o;
  call.type("w");
  if (!call.wait_for("Enter your words of wisdom:")) return o;
  call.type("will this stick?\r");
  if (!call.wait_for("Do you wanna vandallize the wall?")) return o;
  o.bottom_row = call.screen().row(14);
  call.type("n");
  call.wait_for("[Hit a key]:");
  call.type(" ");
  o.code = call.wait_exit();
  o.errors = call.errors();
  o.received = call.received();
  return o;
}

// A wall and a word list that are there already.
std::string prepare(TempDir& dir) {
  Call call(stdio_call(dir, {"-stdio", "-name", "Setup"}));
  call.wait_for("Do you wanna vandallize the wall?");
  call.type("n");
  call.wait_for("[Hit a key]:");
  call.type(" ");
  call.wait_exit();
  return dir.read("kvxwall.dat");
}

TEST(FaultCall, FolderThatCannotBeWritten) {
  TempDir dir;
  std::string wall = prepare(dir);
  ASSERT_EQ(wall.size() > 0, true);
  CallSetup s = stdio_call(dir, {"-stdio", "-name", "Ned"});
  if (geteuid() == 0)
    s.read_only_cwd = true;  // root writes anywhere but on a read-only mount
  else
    chmod(dir.path().c_str(), 0555);
  Outcome o = add_one(s);
  chmod(dir.path().c_str(), 0700);
  if (o.code == kCannotMount) GTEST_SKIP() << "no mount namespace here for a read-only folder";
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.bottom_row.find("will this stick?"), std::string::npos) << o.bottom_row;
  EXPECT_EQ(dir.read("kvxwall.dat"), wall);
  EXPECT_NE(o.errors.find("kvxwall"), std::string::npos) << o.errors;
  EXPECT_TRUE(o.errors.find("Read-only file system") != std::string::npos ||
              o.errors.find("Permission denied") != std::string::npos)
      << o.errors;
}

TEST(FaultCall, DiskFull) {
  TempDir dir;
  std::string wall = prepare(dir);
  CallSetup s = stdio_call(dir, {"-stdio", "-name", "Ned"});
  s.file_size_limit = 100;  // no file of the door's may grow past 100 bytes
  Outcome o = add_one(s);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.bottom_row.find("will this stick?"), std::string::npos) << o.bottom_row;
  EXPECT_EQ(dir.read("kvxwall.dat"), wall);
  EXPECT_NE(o.errors.find("cannot write kvxwall.dat"), std::string::npos) << o.errors;
  EXPECT_NE(o.errors.find("left as it was"), std::string::npos) << o.errors;
}

// A BBS that runs the door with standard input, output and error all on the
// caller's pseudo-terminal: the sysop's notices go to kvxwall.log (as every
// call's do), one line each with the date and time, and never to the
// caller's screen.
TEST(FaultCall, NoticesGoToTheLogWhenStandardErrorIsTheCallersLine) {
  TempDir dir;
  prepare(dir);
  std::remove(dir.file("kvxwall.cus").c_str());
  CallSetup s;  // a pseudo-terminal on descriptors 0, 1 and 2
  s.args = {"-stdio", "-node", "3", "-name", "Pat\tty"};
  s.cwd = dir.path();
  s.file_size_limit = 1000;  // the word list fits, a new wall does not
  Outcome o = add_one(s);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.received.find("CREATING"), std::string::npos);
  EXPECT_EQ(o.received.find("cannot write"), std::string::npos);
  std::string log = dir.read("kvxwall.log");
  std::vector<std::string> lines;
  for (std::size_t start = 0, lf; (lf = log.find('\n', start)) != std::string::npos; start = lf + 1)
    if (log.find("\t3\tPatty\tnotice\t", start) < lf) lines.push_back(log.substr(start, lf - start));
  ASSERT_EQ(lines.size(), 2u) << log;
  // 2026-12-22T05:30:00+00:00 <tab> node <tab> caller <tab> notice <tab> text
  for (const std::string& l : lines) {
    EXPECT_EQ(l.size() > 26 && l[4] == '-' && l[10] == 'T' && l[22] == ':', true) << l;
    EXPECT_NE(l.find("\t3\tPatty\tnotice\t"), std::string::npos) << l;
  }
  EXPECT_NE(lines[0].find("CREATING [KVXWALL.CUS]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("cannot write kvxwall.dat"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("left as it was"), std::string::npos) << lines[1];
}

// Up to the moment the entry is given: the door then waits for the lock.
bool enter_entry(Call& call) {
  if (!call.wait_for("Do you wanna vandallize the wall?")) return false;
  call.type("yw");
  if (!call.wait_for("Enter your words of wisdom:")) return false;
  call.type("held up\r");
  return call.wait_for("[Held]-[held up");  // the echo: the door has the line
}

// The call ends while the add waits for the wall's lock: the add gives up
// and says so in the log, the wall is as it was, and the call ends with the
// code of what ended it, well inside the lock's ten seconds.
TEST(FaultCall, CallEndingWhileTheAddWaitsForTheLock) {
  struct Ending {
    const char* name;
    std::vector<std::string> args;
    std::function<void(Call&)> end;
    int code;
  };
  const Ending kEndings[] = {
      {"SIGTERM", {}, [](Call& c) { kill(c.pid(), SIGTERM); }, 2},
      {"hang-up", {}, [](Call& c) { c.hang_up(); }, 1},
      {"time up", {"-time", "0.1"}, [](Call&) {}, 3},  // six seconds
  };
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    std::string wall = prepare(dir);
    HeldLock lock(dir.file("kvxwall.lck"));
    ASSERT_TRUE(lock.held());
    std::vector<std::string> args = {"-stdio", "-name", "Held"};
    args.insert(args.end(), e.args.begin(), e.args.end());
    Call call(stdio_call(dir, args));
    ASSERT_TRUE(enter_entry(call)) << call.screen().dump();
    ASSERT_TRUE(call.wait_idle());  // the door waits for the lock
    e.end(call);
    EXPECT_EQ(call.wait_exit(8000), e.code);
    EXPECT_EQ(dir.read("kvxwall.dat"), wall);
    std::string log = dir.read("kvxwall.log");
    EXPECT_NE(log.find("\tHeld\tfailed\t`bright white`\theld up\tthe wall is locked\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\tadded\t"), std::string::npos) << log;
  }
}

TEST(FaultCall, LockHeldPastTheBoundDropsTheEntry) {
  TempDir dir;
  std::string wall = prepare(dir);
  dir.write("kvxwall.ini", "[wall]\nlockwait = 1\n");  // the sysop's bound, short for the test
  ASSERT_EQ(chmod(dir.file("kvxwall.ini").c_str(), 0644), 0);
  HeldLock lock(dir.file("kvxwall.lck"));
  ASSERT_TRUE(lock.held());
  Call call(stdio_call(dir, {"-stdio", "-name", "Held"}));
  ASSERT_TRUE(enter_entry(call)) << call.screen().dump();
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?", 30000)) << call.screen().dump();
  EXPECT_EQ(call.screen().row(14).find("held up"), std::string::npos) << "the wall as it is";
  EXPECT_EQ(call.leave(), 0);
  EXPECT_EQ(dir.read("kvxwall.dat"), wall);
  EXPECT_NE(call.errors().find("cannot lock kvxwall.lck: another process has held it for 1 seconds"), std::string::npos)
      << call.errors();
}

// The log keeps one line for each thing a caller did to the wall.
TEST(FaultCall, TheLogHasOneLineAnEvent) {
  TempDir dir;
  prepare(dir);
  auto events = [&dir](const char* event) {
    std::vector<std::string> found;
    std::string log = dir.read("kvxwall.log");
    for (std::size_t start = 0, lf; (lf = log.find('\n', start)) != std::string::npos; start = lf + 1) {
      std::string line = log.substr(start, lf - start);
      if (line.find(std::string("\t") + event + "\t") != std::string::npos) found.push_back(line);
    }
    return found;
  };
  EXPECT_EQ(add_one(stdio_call(dir, {"-stdio", "-node", "5", "-name", "Ned"})).code, 0);
  std::vector<std::string> added = events("added");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_NE(added[0].find("\t5\tNed\tadded\t`bright white`\twill this stick?\t"), std::string::npos) << added[0];

  {
    Call call(stdio_call(dir, {"-stdio", "-name", "Rude"}));
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
    call.type("yw");
    ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
    call.type("oh sh``it\r");
    ASSERT_TRUE(call.wait_for("[Hit a key]:"));
    call.type(" ");
    ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
  }
  std::vector<std::string> refused = events("refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("\tRude\trefused\t`bright white`\toh sh``it\tshit"), std::string::npos) << refused[0];

  std::remove(dir.file("kvxwall.dat").c_str());
  ASSERT_EQ(mkfifo(dir.file("kvxwall.dat").c_str(), 0644), 0);  // a wall that cannot be read or written
  EXPECT_EQ(add_one(stdio_call(dir, {"-stdio", "-name", "Ned"})).code, 0);
  std::vector<std::string> failed = events("failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("\tNed\tfailed\t`bright white`\twill this stick?\tnot written"), std::string::npos)
      << failed[0];
  EXPECT_EQ(events("added").size(), 1u);
}

// -list shows the sysop what a caller sees, row for row.
TEST(FaultCall, ListingMatchesTheCallersWall) {
  TempDir dir;
  prepare(dir);
  Outcome o = add_one(stdio_call(dir, {"-stdio", "-name", "Ned"}));
  ASSERT_EQ(o.code, 0);
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-list"};
  s.cwd = dir.path();
  Call list(s);
  ASSERT_EQ(list.wait_exit(), 0);
  const std::string& out = list.received();
  EXPECT_NE(out.find("\n11  "), std::string::npos) << out;
  std::size_t last = out.find("\n11  ");
  std::string row = out.substr(last, out.find('\n', last + 1) - last);
  EXPECT_NE(row.find("Ned"), std::string::npos) << row;
  EXPECT_NE(row.find("`bright white`"), std::string::npos) << row;
  EXPECT_NE(row.find("will this stick?"), std::string::npos) << row;
  EXPECT_NE(o.bottom_row.find("[Ned]-[will this stick?]"), std::string::npos) << o.bottom_row;
  EXPECT_EQ(list.errors(), "");
}

}  // namespace
