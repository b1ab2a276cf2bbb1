// The serials of this system's MSGIDs: never handed out twice for one
// address, whatever the spool holds or has lost, never wrapped.
#include "wall/ftn/serial.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "wall_fixture.h"

namespace {

class Serial : public InWallDir {
 protected:
  // The next serial, its console lines left out of the test's output.
  bool next(const char* address, unsigned long& serial) {
    testing::internal::CaptureStderr();
    bool ok = nextserial(address, serial);
    said_ = testing::internal::GetCapturedStderr();
    return ok;
  }
  void spoolfile(const std::string& name) {
    std::filesystem::create_directory(dir_.file("kvxwall.out"));
    chmod(dir_.file("kvxwall.out").c_str(), 0700);
    dir_.write("kvxwall.out/" + name, "");
  }
  std::string said_;
};

// Each serial is past the last one and past the clock; one address's do
// not move another's; a spool deleted, or restored from a backup holding
// older names, moves nothing back.
TEST_F(Serial, NeverTwiceForOneAddress) {
  unsigned long before = static_cast<unsigned long>(std::time(nullptr)) & 0xFFFFFFFFul;
  unsigned long a = 0, b = 0, c = 0, other = 0;
  ASSERT_TRUE(next("2:999/1", a));
  EXPECT_GE(a, before);
  ASSERT_TRUE(next("2:999/1", b));
  EXPECT_GT(b, a);
  ASSERT_TRUE(next("2:999/2", other));
  std::filesystem::remove_all(dir_.file("kvxwall.out"));
  spoolfile("00000001.sent");  // a restore of old days
  ASSERT_TRUE(next("2:999/1", c));
  EXPECT_GT(c, b);
  EXPECT_NE(dir_.read("kvxwall.ser").find("2:999/2\t"), std::string::npos);
}

// A lost kvxwall.ser starts past every serial the spool has used, even one
// ahead of the clock; one at the top of 32 bits is refused, never wrapped
// to 0.
TEST_F(Serial, ALostFileStartsPastTheSpoolAndNeverWraps) {
  unsigned long ahead = (static_cast<unsigned long>(std::time(nullptr)) & 0xFFFFFFFFul) + 1000;
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.ent", ahead);
  spoolfile(name);
  unsigned long s = 0;
  ASSERT_TRUE(next("2:999/1", s));
  EXPECT_EQ(s, ahead + 1);
  std::remove(dir_.file("kvxwall.ser").c_str());
  spoolfile("ffffffff.sent");
  EXPECT_FALSE(next("2:999/1", s));
  EXPECT_NE(said_.find("every serial"), std::string::npos) << said_;
}

}  // namespace
