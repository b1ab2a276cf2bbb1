// One wall across two BBSes: real Debian crashmail and binkd carry the
// wall's echo area between two systems on loopback ports, each in its own
// folder with a *.MSG area.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "call.h"

namespace {

bool have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A port on 127.0.0.1 that nobody listens on now.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    a.sin_port = 0;
  close(fd);
  return ntohs(a.sin_port);
}

// One system: its FTN folders, tosser and mailer settings, and the door's
// folder with its kvxwall.ini.
struct System {
  TempDir root;
  int node = 0, port = 0;
  std::string path(const std::string& p) const { return root.file(p); }
  std::string door() const { return root.file("door"); }

  void setup(int me, int peer, int myport, int peerport, const std::string& name) {
    node = me;
    port = myport;
    for (const char* d : {"inb", "outb", "pkt", "tmp", "msg", "msg/wall", "msg/bad", "msg/netmail", "door"})
      std::system(("mkdir -p '" + path(d) + "'").c_str());
    std::string r = root.path(), m = std::to_string(me), p = std::to_string(peer);
    root.write("crashmail.prefs",
               "SYSOP \"Sysop " + m + "\"\nLOGFILE \"" + r + "/crashmail.log\"\nLOGLEVEL 6\n" + "DUPEFILE \"" + r +
                   "/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n" + "INBOUND \"" + r + "/inb\"\nOUTBOUND \"" + r +
                   "/outb\"\nTEMPDIR \"" + r + "/tmp\"\nCREATEPKTDIR \"" + r + "/tmp\"\nPACKETDIR \"" + r + "/pkt\"\n" +
                   "STATSFILE \"" + r + "/crashmail.stats\"\nCHECKSEENBY\nAKA 2:999/" + m +
                   "\nDOMAIN \"fidonet\"\nNODE 2:999/" + p + " \"\" \"\"\n" + "NETMAIL \"NETMAIL\" 2:999/" + m +
                   " MSG \"" + r + "/msg/netmail\"\n" + "AREA \"BAD\" 2:999/" + m + " MSG \"" + r + "/msg/bad\"\n" +
                   "AREA \"KVXWALL\" 2:999/" + m + " MSG \"" + r + "/msg/wall\"\n" + "EXPORT 2:999/" + p + "\n");
    root.write("binkd.cfg", "domain fidonet " + r + "/outb 2\naddress 2:999/" + m + "@fidonet\nsysname \"" + name +
                                "\"\nsysop \"Sysop\"\nlocation \"Loopback\"\nnodeinfo 115200,TCP,BINKP\nlog " + r +
                                "/binkd.log\nloglevel 4\nlisten 127.0.0.1:" + std::to_string(myport) + "\ninbound " +
                                r + "/inb\ninbound-nonsecure " + r + "/inb\ntemp-inbound " + r + "/tmp\npid-file " + r +
                                "/binkd.pid\nnode 2:999/" + p + "@fidonet 127.0.0.1:" + std::to_string(peerport) +
                                " secretpw -\n");
    std::ofstream(door() + "/kvxwall.ini") << "[echo]\nkind = msg\nbase = " << r << "/msg/wall\naddress = 2:999/" << m
                                           << "\nbbs = " << name << "\narea = KVXWALL\n";
  }
  int run(const std::string& cmd) const {
    return std::system(
        ("cd '" + root.path() + "' && timeout 60 " + cmd + " >>'" + path("commands.log") + "' 2>&1").c_str());
  }
  int crashmail(const std::string& what) const { return run("crashmail SETTINGS crashmail.prefs " + what); }
  std::string wall() const {
    std::ifstream in(door() + "/kvxwall.dat", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The mail goes from `from` to `to`: `to`'s mailer listens, `from`'s polls,
// `to`'s tosser tosses.
void carry(const System& from, const System& to) {
  ASSERT_EQ(from.crashmail("SCAN"), 0);
  pid_t server = fork();
  if (server == 0) {
    if (chdir(to.root.path().c_str()) != 0) _exit(126);
    int log = open("commands.log", O_WRONLY | O_APPEND | O_CREAT, 0644);
    dup2(log, 1);
    dup2(log, 2);
    execlp("binkd", "binkd", "-s", "binkd.cfg", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The poll retries until the server answers: binkd -p ends once the queue is sent.
  bool sent = false;
  for (int tries = 0; tries < 300 && !sent; ++tries) {
    from.run("binkd -p binkd.cfg");
    sent = std::system(("ls '" + from.path("outb") + "' | grep -q '\\.flo$'").c_str()) != 0;
    if (!sent) usleep(100 * 1000);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(sent) << "the mailer did not carry the packet";
  ASSERT_EQ(to.crashmail("TOSS"), 0);
}

// A call on `s` that adds `message` in white, or only looks.
std::string call(const System& s, const std::string& name, const std::string& message) {
  CallSetup c = stdio_call(TempDir(), {"-stdio", "-name", name});
  c.cwd = s.door();
  Call door(c);
  EXPECT_TRUE(door.wait_for("Do you wanna vandallize the wall?")) << door.errors();
  if (!message.empty()) {
    door.type("yw");
    EXPECT_TRUE(door.wait_for("Enter your words of wisdom:"));
    door.type(message + "\r");
    EXPECT_TRUE(door.wait_until([&](const Vt& vt) { return vt.row(14).find(message) != std::string::npos; }))
        << door.screen().dump();
  }
  std::string bottom = door.screen().row(14);
  door.type("n");
  EXPECT_TRUE(door.wait_for("[Hit a key]:"));
  door.type(" ");
  EXPECT_EQ(door.wait_exit(), 0) << door.errors();
  return bottom;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FtnCall, TwoBbsesShareOneWall) {
  if (!have("crashmail") || !have("binkd")) GTEST_SKIP() << "needs Debian's crashmail and binkd";
  System a, b;
  int pa = free_port(), pb = free_port();
  a.setup(1, 2, pa, pb, "Test A");
  b.setup(2, 1, pb, pa, "Test B");
  std::ofstream(b.door() + "/kvxwall.cus") << "none\r\n";  // B's sysop bans nothing; A's list is the default

  call(a, "Ann", "hi there from A");
  ASSERT_EQ(count(a.wall(), "hi there from A"), 1);
  carry(a, b);
  std::string seen = call(b, "Bob", "");  // the import comes at the start of B's call
  EXPECT_NE(seen.find("[Ann]-[hi there from A]"), std::string::npos) << seen;

  call(b, "Bob", "hi there from B");
  call(b, "Bob", "well shit");  // passes B's rule, not A's
  carry(b, a);
  ASSERT_EQ(a.run("sh -c 'cd door && " + kvxwall_binary() + " -sync'"), 0);
  std::string wall = a.wall();
  EXPECT_EQ(count(wall, "hi there from B"), 1) << wall;
  EXPECT_EQ(count(wall, "well shit"), 0) << "a refused message never reaches the wall";
  EXPECT_NE(a.root.read("door/kvxwall.log").find("\trefused\t"), std::string::npos);

  // B sends the whole area back to A: A's own entry and B's come again, and
  // neither is added twice.
  ASSERT_EQ(b.crashmail("RESCAN KVXWALL RESCANNODE 2:999/1"), 0);
  carry(b, a);
  ASSERT_EQ(a.run("sh -c 'cd door && " + kvxwall_binary() + " -sync'"), 0);
  wall = a.wall();
  EXPECT_EQ(count(wall, "hi there from A"), 1) << wall;
  EXPECT_EQ(count(wall, "hi there from B"), 1) << wall;
  EXPECT_NE(a.root.read("door/kvxwall.log").find("\timported\t"), std::string::npos);
}

}  // namespace
