// The shared wall beside a real tosser at work: Debian's crashmail tosses
// three thousand messages into the wall's *.MSG area while the door imports
// them again and again and callers add entries to the same area.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "call.h"

namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The folders of one system (2:999/1, linked to 2:999/2) in `root`, its
// tosser's settings, and the door's in root/door, sharing the area.
void tosser(const TempDir& root) {
  const std::string& r = root.path();
  for (const char* d : {"in", "out", "tmp", "pkt", "write", "msg/wall", "msg/bad", "msg/netmail", "door"})
    std::filesystem::create_directories(root.file(d));
  root.write("crashmail.prefs", "SYSOP \"Sysop\"\nLOGFILE \"" + r + "/crashmail.log\"\nSTATSFILE \"" + r +
                                    "/crashmail.stats\"\nDUPEFILE \"" + r + "/dupes\" 5000\nDUPEMODE BAD\n" +
                                    "DEFAULTZONE 2\nINBOUND \"" + r + "/in\"\nOUTBOUND \"" + r + "/out\"\nTEMPDIR \"" +
                                    r + "/tmp\"\nCREATEPKTDIR \"" + r + "/tmp\"\nPACKETDIR \"" + r + "/pkt\"\n" +
                                    "AKA 2:999/1\nNODE 2:999/2 \"\" \"\"\nNETMAIL \"NETMAIL\" 2:999/1 MSG \"" + r +
                                    "/msg/netmail\"\nAREA \"BAD\" 2:999/1 MSG \"" + r + "/msg/bad\"\n" +
                                    "AREA \"KVXWALL\" 2:999/1 MSG \"" + r + "/msg/wall\"\nEXPORT 2:999/2\n");
  root.write("door/kvxwall.ini", "[echo]\nkind = msg\nbase = " + r + "/msg/wall\naddress = 2:999/1\nbbs = Test A\n" +
                                     "area = KVXWALL\nbusy = " + r + "/crashmail.prefs.busy\n");
}

int sync(const std::string& door) {
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-sync"};
  s.cwd = door;
  Call call(s);
  return call.wait_exit(60000);
}

TEST(FtnToss, EveryTossedMessageComesOnceAndEveryAddReachesTheArea) {
  if (std::system("command -v crashmail >/dev/null && command -v crashwrite >/dev/null") != 0)
    GTEST_SKIP() << "needs Debian's crashmail";
  TempDir root;
  const std::string& r = root.path();
  const std::string door = root.file("door");
  tosser(root);
  root.write("door/kvxwall.cus", "none\r\n");  // nothing is refused
  constexpr int kTossed = 3000;
  std::string make = "cd '" + r + "' && for n in $(seq 1 " + std::to_string(kTossed) +
                     "); do echo \"tossed message $n\" > text; crashwrite DIR write FROMNAME Tom FROMADDR 2:999/2 "
                     "TOADDR 2:999/1 TONAME All SUBJECT 'KVXWALL wall entry' AREA KVXWALL ORIGIN 'Test B' TEXT text "
                     ">/dev/null 2>&1 || exit 1; done";
  ASSERT_EQ(std::system(make.c_str()), 0);

  pid_t tosser = fork();
  if (tosser == 0) {
    if (chdir(r.c_str()) != 0) _exit(126);
    execlp("sh", "sh", "-c", "crashmail SETTINGS crashmail.prefs TOSSDIR write NOSECURITY >toss.log 2>&1",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<std::string> adds;
  int status = 0;
  while (waitpid(tosser, &status, WNOHANG) == 0) {
    // Two callers add an entry each while an import runs.
    std::vector<std::unique_ptr<Call>> callers;
    for (int k = 0; k < 2 && adds.size() < 12; ++k) {
      adds.push_back("added during the toss " + std::to_string(adds.size()));
      CallSetup s = stdio_call(root, {"-stdio", "-name", "Ada"});
      s.cwd = door;
      callers.push_back(std::make_unique<Call>(s));
      callers.back()->type("yw" + adds.back() + "\rn ");
    }
    EXPECT_EQ(sync(door), 0);
    for (auto& c : callers) EXPECT_EQ(c->wait_exit(30000), 0);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << root.read("toss.log");
  EXPECT_EQ(sync(door), 0);  // what came last, and the entries still waiting go out

  // Every tossed message imported exactly once.
  std::string log = root.read("door/kvxwall.log");
  std::map<std::string, int> imported;
  for (std::size_t start = 0, lf; (lf = log.find('\n', start)) != std::string::npos; start = lf + 1) {
    std::string line = log.substr(start, lf - start);
    if (line.find("\timported\t") == std::string::npos) continue;
    ++imported[line.substr(line.rfind("\tfrom ") + 6)];
  }
  EXPECT_EQ(imported.size(), static_cast<std::size_t>(kTossed));
  for (const auto& [from, times] : imported) EXPECT_EQ(times, 1) << from;
  // Every add is in the area, none overwritten by a tossed message.
  std::string area;
  for (const auto& e : std::filesystem::directory_iterator(root.file("msg/wall")))
    area += root.read("msg/wall/" + e.path().filename().string());
  EXPECT_EQ(count_of(area, "tossed message "), kTossed);
  for (const std::string& a : adds) EXPECT_EQ(count_of(area, a + "\r"), 1) << a;
}

// A packet as a remote mailer sends it (type 2+), one echomail message whose
// MSGID kludge holds line feeds, tossed by crashmail into the wall's *.MSG
// area with the line feeds kept: the door passes it over, posts nothing
// and writes nothing of it into its state.
TEST(FtnToss, AMsgidWithLineFeedsTossedByTheTosserChangesNothing) {
  if (std::system("command -v crashmail >/dev/null") != 0) GTEST_SKIP() << "needs Debian's crashmail";
  TempDir root;
  const std::string& r = root.path();
  tosser(root);
  auto u16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  std::string pkt;
  for (unsigned v : {2u, 1u, 2026u, 11u, 25u, 10u, 0u, 0u, 0u, 2u, 999u, 999u}) u16(pkt, v);  // to 2:999/1 from /2
  pkt += std::string(1, '\0') + std::string(1, '\0') + std::string(8, '\0');  // product, revision, password
  for (unsigned v : {2u, 2u, 0u, 0x0100u}) u16(pkt, v);  // zones, auxNet, the capability word's copy
  pkt += std::string(2, '\0');
  for (unsigned v : {1u, 2u, 2u, 0u, 0u}) u16(pkt, v);  // capabilities (2+), zones, points
  pkt += std::string(4, '\0');
  for (unsigned v : {2u, 2u, 1u, 999u, 999u, 0u, 0u}) u16(pkt, v);
  pkt += std::string("25 Dec 26  10:00:00") + '\0' + "All" + '\0' + "Mallory" + '\0' + "KVXWALL wall entry" + '\0';
  pkt +=
      "AREA:KVXWALL\r\001MSGID: 2:999/2 00000001\n\n2:999/1 deadbeef\nINJECTED BY A REMOTE\rlooks harmless\r"
      "--- X\r * Origin: B (2:999/2)\rSEEN-BY: 999/1 2\r\001PATH: 999/2\r";
  pkt += std::string(1, '\0') + std::string(2, '\0');
  root.write("in/6b2e0001.pkt", pkt);
  ASSERT_EQ(std::system(("cd '" + r + "' && crashmail SETTINGS crashmail.prefs TOSS >/dev/null 2>&1").c_str()), 0);
  std::string tossed;
  for (const auto& e : std::filesystem::directory_iterator(root.file("msg/wall")))
    tossed += root.read("msg/wall/" + e.path().filename().string());
  ASSERT_NE(tossed.find("2:999/2 00000001\n\n2:999/1 deadbeef\nINJECTED"), std::string::npos)
      << "the tosser keeps the line feeds: " << root.read("crashmail.log");
  std::size_t messages = std::distance(std::filesystem::directory_iterator(root.file("msg/wall")), {});

  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-sync"};
  s.cwd = root.file("door");
  Call call(s);
  ASSERT_EQ(call.wait_exit(60000), 0) << call.errors();
  EXPECT_NE(call.errors().find("its MSGID is not one FTS-0009 allows"), std::string::npos) << call.errors();
  EXPECT_EQ(root.read("door/kvxwall.dat").find("looks harmless"), std::string::npos);
  EXPECT_EQ(root.read("door/kvxwall.ftn").find("INJECTED"), std::string::npos);
  EXPECT_FALSE(root.exists("door/kvxwall.ids")) << "no MSGID kept";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.file("msg/wall")), {}),
            static_cast<std::ptrdiff_t>(messages))
      << "nothing posted";
}

}  // namespace
