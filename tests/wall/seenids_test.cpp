// The MSGIDs the shared wall has taken in: bounded by age and size, kept
// across runs, and never forgetting what an import reading the area again
// is about to meet.
#include "wall/ftn/seenids.h"

#include <ctime>
#include <string>

#include "wall_fixture.h"

namespace {

constexpr int kBatch = 4096;  // -sync's batch

class SeenIds : public InWallDir {
 protected:
  void TearDown() override {
    resetids();
    InWallDir::TearDown();
  }
  static std::string id(int n) { return "2:999/2 " + std::to_string(n); }
  // An import, as the door's: a batch at a time, each message looked up and
  // noted (when worth it) unless seen. Returns how many were taken.
  static int takein(int first, int count, long written = 0) {
    int taken = 0;
    for (int n = first; n < first + count; ++n) {
      if ((n - first) % kBatch == 0) idsnewimport();
      if (seenid(id(n).c_str())) continue;
      ++taken;
      if (worthnoting(written)) noteid(id(n).c_str());
      if ((n - first) % kBatch == kBatch - 1) {
        EXPECT_TRUE(saveids());
      }
    }
    EXPECT_TRUE(saveids());
    return taken;
  }
  int lines() {
    std::string text = dir_.read("kvxwall.ids");
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
  }
};

TEST_F(SeenIds, KeptAcrossRunsAndBoundedBySize) {
  EXPECT_EQ(takein(0, 3000), 3000);
  resetids();  // the next run
  EXPECT_TRUE(seenid(id(0).c_str()));
  EXPECT_TRUE(seenid(id(2999).c_str()));
  EXPECT_FALSE(seenid(id(3000).c_str()));
  // A flood past every bound: the file is compacted, never past a quarter
  // more than is kept, and the oldest go one by one.
  EXPECT_EQ(takein(3000, 300000), 300000);
  EXPECT_LE(lines(), 250000 + 250000 / 4);
  resetids();
  EXPECT_TRUE(seenid(id(302999).c_str())) << "the newest are kept";
  EXPECT_TRUE(seenid(id(302999 - 249999).c_str())) << "as many as 250,000";
  EXPECT_FALSE(seenid(id(302999 - 250000).c_str())) << "and no more";
}

// The tosser renumbered the area (or kvxwall.ftn was lost): the import reads
// it again from its start. Nothing the memory holds comes twice, whether the
// area is smaller than the memory or larger.
TEST_F(SeenIds, AnAreaReadAgainTakesNothingTwice) {
  EXPECT_EQ(takein(0, 25000), 25000);
  resetids();
  EXPECT_EQ(takein(0, 25000), 0) << "25,000 read again";

  // 260,000 taken in: the memory holds the newest 250,000. The first 10,000,
  // written ten days before, are taken again, but noting them must not push
  // out the 250,000 the import meets after them.
  long tendaysago = static_cast<long>(std::time(nullptr)) - 10 * 86400;
  EXPECT_EQ(takein(25000, 235000), 235000);
  resetids();
  EXPECT_EQ(takein(0, 10000, tendaysago), 10000);
  EXPECT_EQ(takein(10000, 250000), 0);
}

// Another node's import appends to the file: the next import of this run
// sees what it took. A change that was not made takes its notes back.
TEST_F(SeenIds, AnotherNodesNotesAndTakenBackNotes) {
  EXPECT_EQ(takein(0, 10), 10);
  EXPECT_FALSE(seenid(id(10).c_str()));
  std::string text = dir_.read("kvxwall.ids") + std::to_string(std::time(nullptr)) + " " + id(10) + "\r\n";
  dir_.write("kvxwall.ids", text);
  idsnewimport();
  EXPECT_TRUE(seenid(id(10).c_str())) << "read again";

  noteid(id(11).c_str());
  EXPECT_TRUE(seenid(id(11).c_str()));
  dropids();
  EXPECT_FALSE(seenid(id(11).c_str()));
  EXPECT_TRUE(saveids());
  EXPECT_EQ(dir_.read("kvxwall.ids"), text) << "nothing of it written";
  resetids();
  EXPECT_TRUE(seenid(id(10).c_str()));
  EXPECT_FALSE(seenid(id(11).c_str()));
}

}  // namespace
