// The MSGIDs the shared wall has taken in: bounded by size, not by a
// hundred, and kept across runs.
#include "wall/ftn/seenids.h"

#include <string>

#include "wall_fixture.h"

namespace {

class SeenIds : public InWallDir {
 protected:
  void TearDown() override {
    resetids();
    InWallDir::TearDown();
  }
  static std::string id(int n) { return "2:999/2 " + std::to_string(n); }
  // A run that takes in `count` messages from `first` on, a batch of 4,096 at a time.
  static void takein(int first, int count) {
    resetids();
    for (int n = first; n < first + count; ++n) {
      noteid(id(n).c_str());
      if ((n - first) % 4096 == 4095) {
        ASSERT_TRUE(saveids());
      }
    }
    ASSERT_TRUE(saveids());
  }
  int lines() {
    std::string text = dir_.read("kvxwall.ids");
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
  }
};

TEST_F(SeenIds, KeptAcrossRunsAndBoundedBySize) {
  takein(0, 3000);
  resetids();  // the next run
  EXPECT_TRUE(seenid(id(0).c_str()));
  EXPECT_TRUE(seenid(id(2999).c_str()));
  EXPECT_FALSE(seenid(id(3000).c_str()));
  // A flood: the file is compacted, never past half again what is kept.
  for (int run = 0; run < 5; ++run) {
    takein(3000 + run * 10000, 10000);
    EXPECT_LE(lines(), 30000) << "run " << run;
  }
  resetids();
  EXPECT_TRUE(seenid(id(52999).c_str())) << "the newest are kept";
  EXPECT_TRUE(seenid(id(52999 - 9999).c_str())) << "at least the newest 10,000";
  EXPECT_FALSE(seenid(id(0).c_str())) << "the oldest of a flood go";
}

}  // namespace
