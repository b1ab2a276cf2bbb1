// The real door on a folder it cannot write and on a full disk: the wall is
// kept whole, and the sysop is told on the console.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "call.h"

namespace {

// A call that adds one entry; returns what the caller saw of it.
struct Outcome {
  int code;
  std::string bottom_row;
  std::string errors;
};

Outcome add_one(const CallSetup& s) {
  Call call(s);
  Outcome o{-1, "", ""};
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
  if (geteuid() == 0) s.read_only_cwd = true;  // root writes anywhere but on a read-only mount
  else chmod(dir.path().c_str(), 0555);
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

}  // namespace
