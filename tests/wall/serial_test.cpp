// The serials of this system's MSGIDs: never handed out twice for one
// address, whatever the spool holds or has lost, never wrapped.
#include "wall/ftn/serial.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "wall/settings.h"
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

// A lost kvxwall.ser starts past this system's own MSGIDs in the message
// base too, where the spool is lost with it.
TEST_F(Serial, ALostFileStartsPastTheBase) {
  dir_.write("kvxwall.ini",
             "[echo]\nkind = msg\nbase = " + dir_.file("area") + "\naddress = 2:999/1\nbbs = S\narea = KVXWALL\n");
  chmod(dir_.file("kvxwall.ini").c_str(), 0644);
  std::filesystem::create_directory(dir_.file("area"));
  unsigned long ahead = (static_cast<unsigned long>(std::time(nullptr)) & 0xFFFFFFFFul) + 5000;
  char text[200];
  std::snprintf(text, sizeof text, "\001MSGID: 2:999/1 %08lx\rposted before the loss\r * Origin: S (2:999/1)\r", ahead);
  std::string file = "Ann" + std::string(33, '\0') + "All" + std::string(33, '\0') + std::string(72, '\0') +
                     "21 Dec 26  10:00:00" + std::string(190 - 144 - 19, '\0') + text + std::string(1, '\0');
  dir_.write("area/2.msg", file);
  resetsettings();
  unsigned long s = 0;
  ASSERT_TRUE(next("2:999/1", s)) << said_;
  EXPECT_EQ(s, ahead + 1);
  resetsettings();
}

}  // namespace
