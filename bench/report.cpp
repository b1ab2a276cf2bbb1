// The figures this project tracks, in one run:
//  - bytes on the wire for a scripted call's screens, beside a plain
//    streaming encoder's bytes for the same operations, and what they take
//    at 2400, 9600 and 33600 bps;
//  - the start-up time to the first screen of the real binary, beside a
//    trivial C++ program's start-up, and the door's peak memory;
//  - the door's memory with a caller who sends keys and never reads, and a
//    whole call over a 2400 bps line with every key typed ahead;
//  - the time to load the wall and to add an entry, and the entries added
//    per second by 1, 4, 16 and 64 contending processes;
//  - the shared wall's import: -sync against a plain read, a call's start
//    with a backlog, and an area read again after a renumber.
// Usage: report KVXWALL_BINARY TRIVIAL_BINARY
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "doorkit/kit.h"
#include "doorkit/loop.h"
#include "doorkit/start.h"
#include "flow/text.h"
#include "flow/wallscreen.h"
#include "wall/addentry.h"
#include "wall/ftn/import.h"
#include "wall/settings.h"
#include "wall/wallfile.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// --- A scripted call, in this process, on one end of a socket pair.

int g_peer = -1;  // the caller's end

// What the kit has sent since the last look: reading adds no flush of its own.
std::size_t drain() {
  std::size_t n = 0;
  char buf[8192];
  ssize_t r;
  while ((r = read(g_peer, buf, sizeof buf)) > 0) n += static_cast<std::size_t>(r);
  return n;
}

void key(const char* k) {
  if (write(g_peer, k, std::strlen(k)) < 0) std::perror("write");
}

struct Step {
  const char* what;
  std::size_t kit, stream;
};

// The caller's terminal in a scripted call: its charset, and whether it
// repeats characters (REP), as the probe finds them.
struct Terminal {
  const char* name;
  odk::Charset charset;
  odk::Repeat repeat;
};
constexpr Terminal kTerminals[] = {
    {"CP437", odk::Charset::Cp437, odk::Repeat::None},
    {"CP437 REP", odk::Charset::Cp437, odk::Repeat::Any},
    {"UTF-8", odk::Charset::Utf8, odk::Repeat::None},
    {"UTF-8 REP", odk::Charset::Utf8, odk::Repeat::Any},
};
constexpr int kTerminalCount = sizeof kTerminals / sizeof kTerminals[0];

// What a plain streaming encoder sends for the operations the caller's
// screen sees: every byte as it is written, a full SGR sequence for every
// colour change asked for, ESC[2J ESC[H for a clear, ESC[K for a clear to
// the end of the line, a cursor position for every move, and every cell of
// a restored rectangle drawn again.
class StreamingEncoder : public odk::ScreenWatcher {
 public:
  std::size_t bytes = 0;
  void put(std::uint8_t) override { bytes += 1; }
  void attr(odk::Attr a) override { bytes += sgr(a); }
  void clear() override { bytes += 7; }
  void clear_eol() override { bytes += 3; }
  void cursor(int row, int col) override { bytes += cup(row, col); }
  void restore(const odk::SavedRect& s) override {
    std::size_t i = 0;
    for (int r = s.top; r < s.top + s.rows; ++r) {
      bytes += cup(r, s.left);
      for (int c = s.left; c < s.left + s.cols; ++c, ++i)
        bytes += 1 + (c == s.left || s.cells[i].attr != s.cells[i - 1].attr ? sgr(s.cells[i].attr) : 0);
    }
  }

 private:
  // ESC[0;1;5;3x;4xm: reset, intensity and blink when set, both colours.
  static std::size_t sgr(odk::Attr a) { return 4 + ((a & 0x08) ? 2 : 0) + ((a & 0x80) ? 2 : 0) + 3 + 3 + 1; }
  static std::size_t cup(int row, int col) {
    return 4 + std::to_string(row + 1).size() + std::to_string(col + 1).size();
  }
};

// The kit's bytes for each terminal beside the streaming encoder's (which
// does not depend on the terminal's charset for its count of escapes; its
// characters are counted one byte each, as on a CP437 line).
void print_call(const std::vector<Step> (&runs)[kTerminalCount]) {
  std::printf("Bytes on the wire for a scripted call (ANSI), by the caller's terminal\n");
  std::printf("  %-30s", "screen");
  for (const Terminal& t : kTerminals) std::printf(" %10s", t.name);
  std::printf(" %10s\n", "streaming");
  std::size_t total[kTerminalCount] = {}, stream = 0;
  for (std::size_t s = 0; s < runs[0].size(); ++s) {
    std::printf("  %-30s", runs[0][s].what);
    for (int t = 0; t < kTerminalCount; ++t) {
      std::printf(" %10zu", runs[t][s].kit);
      total[t] += runs[t][s].kit;
    }
    std::printf(" %10zu\n", runs[0][s].stream);
    stream += runs[0][s].stream;
  }
  std::printf("  %-30s", "the whole call");
  for (std::size_t t : total) std::printf(" %10zu", t);
  std::printf(" %10zu\n", stream);
  std::printf("  %-30s", "  of streaming");
  for (std::size_t t : total) std::printf(" %10.3f", static_cast<double>(t) / static_cast<double>(stream));
  std::printf("\n\nSeconds the call's screens take on the line (10 bits a byte)\n");
  std::printf("  %-10s", "bps");
  for (const Terminal& t : kTerminals) std::printf(" %10s", t.name);
  std::printf(" %10s\n", "streaming");
  for (long bps : {2400L, 9600L, 33600L}) {
    std::printf("  %-10ld", bps);
    for (std::size_t t : total) std::printf(" %10.2f", static_cast<double>(t) * 10 / static_cast<double>(bps));
    std::printf(" %10.2f\n", static_cast<double>(stream) * 10 / static_cast<double>(bps));
  }
}

std::vector<Step> scripted_call(const Terminal& terminal) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  g_peer = sv[0];
  fcntl(g_peer, F_SETFL, O_NONBLOCK);
  odk::reset_kit();
  odk::start_on_fds(sv[1], sv[1], true, terminal.charset);
  odk::kit().caller.set_repeat(terminal.repeat);
  copytext(od_control.user_name, sizeof od_control.user_name, "Bench Caller");
  StreamingEncoder streaming;
  odk::kit().screen.watch(&streaming);

  kvxwall wall[kWallEntries];
  const char* ver = "The Scrivelle Wall v2.3 Alpha";
  const char* title = "Do you wanna vandallize the wall?";
  const char* items = "^No|^Yes|^About";
  std::vector<Step> steps;
  auto measure = [&](const char* what, auto&& ops) {
    std::size_t before = streaming.bytes;
    ops();
    steps.push_back({what, drain(), streaming.bytes - before});
  };
  // Every run starts from the same wall: the one main() made, put back as
  // a sysop puts back a saved wall (the journal emptied first).
  flushwall();
  static const std::filesystem::path kFirst = "kvxwall.first";
  if (!std::filesystem::exists(kFirst))
    std::filesystem::copy_file("kvxwall.dat", kFirst);
  else
    std::filesystem::copy_file(kFirst, "kvxwall.dat", std::filesystem::copy_options::overwrite_existing);
  for (int e = 0; e < 5; ++e) addentry("`dark red`", "an entry of the kind callers write", "12/22/26", "Somebody");

  measure("the first wall with the menu", [&] {
    loadwall(wall);
    drawwall(wall, ver);
    key("n");
    od_popup_menu(title, items, 20, 18, 0, 8);
  });
  measure("the same wall and menu again", [&] {
    loadwall(wall);
    drawwall(wall, ver);
    key("n");
    od_popup_menu(title, items, 20, 18, 0, 8);
  });
  measure("a pop-up opened and closed", [&] {
    key("b");
    od_popup_menu("What color do you wanna use?", "^Blue|Gree^n|^Cyan|^Red|^Purple|^Grey|^Yellow|^White", 23, 13, 0, 8);
    odk::flush();
  });
  measure("the wall after an add", [&] {
    addentry("`bright green`", "hello from the benchmark", "12/22/26", "Bench Caller");
    loadwall(wall);
    drawwall(wall, ver);
    key("n");
    od_popup_menu(title, items, 20, 18, 0, 8);
  });
  odk::kit().screen.watch(nullptr);
  odk::reset_kit();
  close(sv[0]);
  close(sv[1]);
  return steps;
}

void scripted_calls() {
  std::vector<Step> runs[kTerminalCount];
  for (int t = 0; t < kTerminalCount; ++t) runs[t] = scripted_call(kTerminals[t]);
  print_call(runs);
}

// --- Start-up of the real binary.

// Runs `argv` with its standard input and output on a socket; returns the
// seconds until `expect` has arrived, and its peak memory in KiB.
// Runs `argv` with its standard input and output on `fd`, its standard
// error on /dev/null.
pid_t spawn_on(int fd, const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 0);
    dup2(fd, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<char*> a;
    a.reserve(argv.size() + 1);
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  return pid;
}

// The end of the door's questions to the terminal, and a SyncTERM's
// answers to them (a CP437 terminal that repeats characters).
const std::string kProbeEnd = "\x1b[999;999H\x1b[6n";
const std::string kSyncTermAnswers = "\x1b[1;3R\x1b[=67;84;101;114;109;1;156c\x1b[25;80R";

double time_to(const std::vector<std::string>& argv, const char* expect, long* max_rss_kib,
               const std::string& answers = "", std::string* bytes = nullptr) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);  // the child keeps only its own end
  auto start = Clock::now();
  pid_t pid = spawn_on(sv[1], argv);
  close(sv[1]);
  std::string got;
  char buf[8192];
  double seconds = -1;
  ssize_t n;
  bool answered = answers.empty();
  while ((n = read(sv[0], buf, sizeof buf)) > 0) {
    got.append(buf, static_cast<std::size_t>(n));
    if (!answered && got.find(kProbeEnd) != std::string::npos) {
      answered = write(sv[0], answers.data(), answers.size()) == static_cast<ssize_t>(answers.size());
    }
    if (got.find(expect) != std::string::npos) {
      seconds = seconds_since(start);
      break;
    }
  }
  close(sv[0]);  // the caller hangs up
  rusage ru{};
  int status;
  wait4(pid, &status, 0, &ru);
  if (max_rss_kib) *max_rss_kib = ru.ru_maxrss;
  if (bytes) *bytes = got;
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The door against the yardstick: a trivial C++ program that does the same
// terminal set-up and writes the same first screen (the door's own bytes,
// up to the menu's title), in the same folder. Also with the shared wall on
// (a *.MSG area with nothing new) and with the terminal asked.
void start_up(const std::string& door, const std::string& trivial) {
  constexpr int kStartRuns = 101;  // each kind in turn, so that the machine's moods fall on all alike
  std::string screen;
  time_to({door, "-stdio", "-name", "Bench", "-cp437"}, "vandallize", nullptr, "", &screen);
  const std::string screen_file = std::filesystem::absolute("first-screen.ans").string();
  std::ofstream(screen_file, std::ios::binary) << screen;
  // A folder with the shared wall on, its area empty.
  std::filesystem::path here = std::filesystem::current_path(), shared = here / "shared";
  std::filesystem::create_directories(shared / "area");
  std::ofstream(shared / "kvxwall.ini") << "[echo]\nkind = msg\nbase = " << (shared / "area").string()
                                        << "\naddress = 2:999/1\nbbs = Bench BBS\narea = KVXWALL\n";
  std::filesystem::permissions(shared / "kvxwall.ini",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  std::filesystem::copy_file(here / "kvxwall.dat", shared / "kvxwall.dat");
  std::vector<double> d, p, e, t;
  long rss = 0, max_rss = 0;
  for (int i = 0; i < kStartRuns; ++i) {
    d.push_back(time_to({door, "-stdio", "-name", "Bench", "-cp437"}, "vandallize", &rss));
    max_rss = std::max(max_rss, rss);
    p.push_back(time_to({door, "-stdio", "-name", "Bench"}, "vandallize", &rss, kSyncTermAnswers));
    max_rss = std::max(max_rss, rss);
    t.push_back(time_to({trivial, screen_file}, "vandallize", nullptr));
    if (chdir(shared.c_str()) != 0) return;
    e.push_back(time_to({door, "-stdio", "-name", "Bench", "-cp437"}, "vandallize", &rss));
    max_rss = std::max(max_rss, rss);
    if (chdir(here.c_str()) != 0) return;
  }
  double dm = median(d), pm = median(p), em = median(e), tm = median(t);
  std::printf("\nStart-up to the first screen (median of %d; the ratio to the trivial program)\n", kStartRuns);
  std::printf("  %-46s %8.2f ms %6.2f\n", "kvxwall -stdio -cp437", dm * 1e3, dm / tm);
  std::printf("  %-46s %8.2f ms %6.2f\n", "the same, the shared wall on and nothing new", em * 1e3, em / tm);
  std::printf("  %-46s %8.2f ms %6.2f\n", "kvxwall -stdio, the terminal asked", pm * 1e3, pm / tm);
  std::printf("  %-46s %8.2f ms %6.2f\n", "a trivial C++ program, the same first screen", tm * 1e3, 1.0);
  std::printf("  %-46s %8ld KiB\n", "the door's peak memory", max_rss);
}

// --- Callers on slow lines, and callers who never read.

// Starts the door with -stdio on a socket pair whose door's end holds only
// a few kilobytes, as a modem's line does; returns the caller's end.
pid_t start_small_line(const std::string& door, int& peer, bool ask = false) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  int size = 4096;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // The line's speed as a BBS on a serial line tells it in its drop file.
  std::vector<std::string> argv{door, "-stdio", "-name", "Bench", "-bps", "2400"};
  if (!ask) argv.emplace_back("-cp437");  // the charset told: the terminal is not asked
  pid_t pid = spawn_on(sv[1], argv);
  close(sv[1]);
  peer = sv[0];
  return pid;
}

// A caller who sends keys for three seconds and reads nothing: the door's
// peak memory stays what a normal call's is, however many keys arrive.
void never_reads(const std::string& door) {
  int peer;
  pid_t pid = start_small_line(door, peer);
  fcntl(peer, F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  auto t = Clock::now();
  while (seconds_since(t) < 3) {
    ssize_t n = write(peer, "a a a a a a a a ", 16);  // About and back, again and again
    if (n > 0) sent += static_cast<std::size_t>(n);
    usleep(1000);
  }
  kill(pid, SIGTERM);
  rusage ru{};
  int status;
  wait4(pid, &status, 0, &ru);
  close(peer);
  std::printf("\nA caller who sends keys for 3 s and never reads\n");
  std::printf("  %-34s %8zu\n", "keys sent", sent);
  std::printf("  %-34s %8ld KiB\n", "the door's peak memory", ru.ru_maxrss);
  std::printf("  %-34s %8s\n", "exit code after SIGTERM",
              WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)).c_str() : "killed");
}

// A caller on a line that takes 240 bytes a second (2400 bps) both ways:
// 24 bytes every tenth of a second reach the caller, and the terminal's
// answers, when it gives them, leave as soon as the door's questions have
// come and take their own time on the line. With `stop_when_quiet` the
// run ends a second after the menu's last byte (the door waits for a key).
struct SlowRun {
  std::size_t bytes = 0;
  double last = 0;
  int code = -1;  // the door's exit code; -1 when killed
};

SlowRun slow_run(const std::string& door, const char* keys, bool ask, const std::string& answers,
                 bool stop_when_quiet) {
  int peer;
  pid_t pid = start_small_line(door, peer, ask);
  if (*keys && write(peer, keys, std::strlen(keys)) < 0) std::perror("write");
  fcntl(peer, F_SETFL, O_NONBLOCK);
  auto t = Clock::now();
  SlowRun run;
  std::string got;
  bool answered = answers.empty(), drawn = false;
  int quiet = 0;
  char buf[24];
  for (;;) {
    ssize_t n = read(peer, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      run.last = seconds_since(t);
      quiet = 0;
      drawn = drawn || got.find("vandallize") != std::string::npos;
    } else if (drawn && stop_when_quiet && ++quiet == 10) {
      break;  // a second without a byte after the menu: the door waits for a key
    }
    if (!answered && got.find(kProbeEnd) != std::string::npos) {
      usleep(static_cast<useconds_t>(answers.size() * 10 * 1000000 / 2400));
      answered = write(peer, answers.data(), answers.size()) == static_cast<ssize_t>(answers.size());
    }
    usleep(100 * 1000);
  }
  run.bytes = got.size();
  if (stop_when_quiet) kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  close(peer);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The first wall and its menu, until the caller can choose, and a whole
// call with every key typed ahead: Yes, Red, Bright, a message, No, a key.
void slow_line(const std::string& door) {
  struct Kind {
    const char* what;
    bool ask;
    std::string answers;
  };
  const Kind kinds[] = {
      {"told CP437 (-cp437)", false, ""},
      {"asked: no answer", true, ""},
      {"asked: SyncTERM, REP", true, kSyncTermAnswers},
  };
  std::printf("\nAt 2400 bps (240 bytes a second each way)\n");
  std::printf("  %-24s %19s %27s\n", "the caller's terminal", "first usable menu", "whole call, keys typed ahead");
  for (const Kind& k : kinds) {
    SlowRun menu = slow_run(door, "", k.ask, k.answers, true);
    SlowRun call = slow_run(door, "yrbgreetings from a slow line\rn ", k.ask, k.answers, false);
    std::printf("  %-24s %7zu B %7.2f s %10zu B %6.1f s, exit %d\n", k.what, menu.bytes, menu.last, call.bytes,
                call.last, call.code);
  }
}

// --- The wall file.

double adds_per_second(int processes, int adds_each) {
  int start[2];
  if (pipe(start) != 0) return 0;
  std::fflush(stdout);  // the children must not print the report again
  for (int p = 0; p < processes; ++p) {
    if (fork() == 0) {
      close(start[1]);
      char c;
      while (read(start[0], &c, 1) > 0) {
      }
      for (int n = 0; n < adds_each; ++n) addentry("`bright green`", "contending", "12/22/26", "Node");
      _exit(0);
    }
  }
  close(start[0]);
  auto t = Clock::now();
  close(start[1]);
  while (wait(nullptr) > 0) {
  }
  return processes * adds_each / seconds_since(t);
}

// The floor under any durable add: the wall's bytes written to a new file,
// flushed to disk, renamed over the old one and the folder flushed, with
// no lock and no reading; replacements a second.
double durable_floor(int times) {
  std::string content;
  for (int n = 0; n < kWallEntries; ++n) content += "`bright green`\r\ncontending\r\n12/22/26\r\nNode\r\n";
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  auto t = Clock::now();
  for (int n = 0; n < times; ++n) {
    int fd = open("floor.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, content.data(), content.size()) < 0 || fsync(fd) != 0) std::perror("floor");
    close(fd);
    if (rename("floor.tmp", "floor.dat") != 0 || fsync(dir) != 0) std::perror("floor");
  }
  double rate = times / seconds_since(t);
  close(dir);
  std::remove("floor.dat");
  return rate;
}

void wall_file() {
  kvxwall wall[kWallEntries];
  const int loads = 2000;
  auto t = Clock::now();
  for (int n = 0; n < loads; ++n) loadwall(wall);
  double load = seconds_since(t) / loads;
  const int adds = 200;
  t = Clock::now();
  for (int n = 0; n < adds; ++n) addentry("`dark blue`", "benchmark entry", "12/22/26", "Bench");
  double add = seconds_since(t) / adds;
  std::printf("\nThe wall file\n");
  std::printf("  %-34s %8.1f us\n", "load the wall", load * 1e6);
  std::printf("  %-34s %8.1f us\n", "add an entry (lock, write, fsync)", add * 1e6);
  double floor = durable_floor(400);
  std::printf("  %-34s %8.0f\n", "the durable floor, a second", floor);
  for (int p : {1, 4, 16, 64}) {
    double rate = adds_per_second(p, std::max(8, 640 / p));
    std::printf("  adds per second, %2d processes      %8.0f   %4.2f of the floor\n", p, rate, rate / floor);
  }
  // The same with the shared wall on: each add also kept in the spool and
  // posted to a *.MSG area.
  namespace fs = std::filesystem;
  fs::path here = fs::current_path(), shared = here / "shared-adds";
  fs::create_directories(shared / "area");
  fs::copy_file(here / "kvxwall.dat", shared / "kvxwall.dat", fs::copy_options::overwrite_existing);
  std::ofstream(shared / "kvxwall.ini") << "[echo]\nkind = msg\nbase = " << (shared / "area").string()
                                        << "\naddress = 2:999/1\nbbs = Bench BBS\narea = KVXWALL\n";
  chmod((shared / "kvxwall.ini").c_str(), 0644);
  if (chdir(shared.c_str()) != 0) return;
  resetsettings();
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO), null = open("/dev/null", O_WRONLY);
  dup2(null, STDERR_FILENO);  // the adders' console lines are not the report's
  for (int p : {1, 16, 64}) {
    double rate = adds_per_second(p, std::max(8, 320 / p));
    std::printf("  the same, the shared wall on, %2d   %8.0f   %4.2f of the floor\n", p, rate, rate / floor);
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(null);
  if (chdir(here.c_str()) != 0) return;
  resetsettings();
  fs::remove_all(shared);
}

// --- Adds through real calls.

// The floor under a journal's commit: one record appended to a file that
// is there already and flushed with fdatasync, by `processes` processes at
// once into the one file; records a second in all.
double journal_floor(int processes, int records_each) {
  std::string record(540, 'j');  // an add's change is about this long
  record.back() = '\n';
  int fd = open("floor.jnl", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (fd < 0 || fsync(fd) != 0) std::perror("floor.jnl");
  close(fd);
  int start[2];
  if (pipe(start) != 0) return 0;
  std::fflush(stdout);
  for (int p = 0; p < processes; ++p) {
    if (fork() == 0) {
      close(start[1]);
      char c;
      while (read(start[0], &c, 1) > 0) {
      }
      int f = open("floor.jnl", O_WRONLY | O_APPEND);
      for (int n = 0; n < records_each; ++n)
        if (write(f, record.data(), record.size()) < 0 || fdatasync(f) != 0) std::perror("floor.jnl");
      _exit(0);
    }
  }
  close(start[0]);
  auto t = Clock::now();
  close(start[1]);
  while (wait(nullptr) > 0) {
  }
  double rate = processes * records_each / seconds_since(t);
  std::remove("floor.jnl");
  return rate;
}

// Reads the door's screen from `fd` until `expect` has come after what
// `got` held; false when the call ended first.
bool read_until(int fd, std::string& got, const char* expect) {
  std::size_t from = got.size();
  char buf[8192];
  for (;;) {
    std::size_t at = got.find(expect, from > 64 ? from - 64 : 0);
    if (at != std::string::npos) {
      got.erase(0, at + std::strlen(expect));  // only what comes after is looked at again
      return true;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// Whether the log, read on from `offset` (moved past what was read),
// holds `text`.
bool log_holds(std::size_t& offset, const std::string& text, std::string& tail) {
  int fd = open("kvxwall.log", O_RDONLY);
  if (fd < 0) return false;
  char buf[8192];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(offset))) > 0) {
    tail.append(buf, static_cast<std::size_t>(n));
    offset += static_cast<std::size_t>(n);
  }
  close(fd);
  std::size_t at = tail.find(text);
  if (at == std::string::npos) return false;
  tail.erase(0, at + text.size());
  return true;
}

// One -stdio call per process, each adding `adds_each` entries one after
// another: the next add's keys go once the menu is back and the log holds
// the last. Adds a second in all, from the first keys to the last add;
// `cpu` gets the calls' CPU seconds (user and system) in all.
double calls_adding(const std::string& door, int processes, int adds_each, double* cpu) {
  int ready[2], start[2];
  if (pipe(ready) != 0 || pipe(start) != 0) return 0;
  std::fflush(stdout);
  std::vector<pid_t> drivers;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = fork();
    if (pid != 0) {
      drivers.push_back(pid);
      continue;
    }
    close(ready[0]);
    close(start[1]);
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    std::string name = "Caller " + std::to_string(p + 1);
    pid_t call = spawn_on(sv[1], {door, "-stdio", "-cp437", "-node", std::to_string(p + 1), "-name", name});
    close(sv[1]);
    std::string got, tail;
    bool ok = read_until(sv[0], got, "vandallize");
    if (write(ready[1], "r", 1) != 1) ok = false;
    char c;
    while (read(start[0], &c, 1) > 0) {
    }
    std::size_t offset = 0;
    for (int n = 0; ok && n < adds_each; ++n) {
      std::string msg = "node " + std::to_string(p + 1) + " add " + std::to_string(n);
      std::string keys = "yw" + msg + "\r";
      ok = write(sv[0], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()) &&
           read_until(sv[0], got, "vandallize") && log_holds(offset, "\t" + msg + "\t", tail);
    }
    if (!ok) std::fprintf(stderr, "caller %d: the call stopped\n", p + 1);
    if (write(sv[0], "n ", 2) != 2) ok = false;
    while (read(sv[0], &c, 1) > 0) {
    }
    rusage ru{};
    int status;
    wait4(call, &status, 0, &ru);
    // The call's CPU in microseconds, to the report through a file.
    std::FILE* f = std::fopen(("cpu." + std::to_string(p)).c_str(), "w");
    if (f) {
      std::fprintf(
          f, "%ld\n",
          ru.ru_utime.tv_sec * 1000000L + ru.ru_utime.tv_usec + ru.ru_stime.tv_sec * 1000000L + ru.ru_stime.tv_usec);
      std::fclose(f);
    }
    _exit(ok ? 0 : 1);
  }
  close(ready[1]);
  close(start[0]);
  char c;
  for (int p = 0; p < processes; ++p)
    if (read(ready[0], &c, 1) != 1) break;
  auto t = Clock::now();
  close(start[1]);  // every call at its menu: the adds begin
  // The time runs until every driver has seen its last add in the log and
  // its call has ended.
  int done = 0;
  for (pid_t pid : drivers) {
    int status;
    waitpid(pid, &status, 0);
    done += WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  double seconds = seconds_since(t);
  close(ready[0]);
  double total = 0;
  for (int p = 0; p < processes; ++p) {
    std::ifstream in("cpu." + std::to_string(p));
    long us = 0;
    in >> us;
    total += static_cast<double>(us) / 1e6;
    std::remove(("cpu." + std::to_string(p)).c_str());
  }
  if (cpu) *cpu = total;
  if (done != processes) std::fprintf(stderr, "%d of %d calls finished their adds\n", done, processes);
  return processes * adds_each / seconds;
}

// Moves into a folder `name` of its own for a section, with a wall that is
// not shared and no bound on a call's adds; `here` gets where the report
// was. leave_folder goes back and removes it.
bool plain_folder(const char* name, std::filesystem::path& here) {
  here = std::filesystem::current_path();
  std::filesystem::create_directories(here / name);
  if (chdir((here / name).c_str()) != 0) return false;
  std::ofstream("kvxwall.ini") << "[wall]\nadds = 0\n";
  chmod("kvxwall.ini", 0644);
  return true;
}

void leave_folder(const std::filesystem::path& here, const char* name) {
  if (chdir(here.c_str()) == 0) std::filesystem::remove_all(here / name);
}

void adds_through_calls(const std::string& door) {
  std::filesystem::path here;
  if (!plain_folder("adds-calls", here)) return;
  std::printf("\nAdds through real calls (-stdio, each call adding one entry after another)\n");
  double floor = durable_floor(400);
  double journal1 = journal_floor(1, 400), journal16 = journal_floor(16, 50);
  std::printf("  %-44s %8.0f a second\n", "the rename floor (two flushes)", floor);
  std::printf("  %-44s %8.0f / %.0f a second\n", "the journal floor (append, fdatasync), 1 / 16", journal1, journal16);
  for (int p : {1, 4, 16}) {
    double cpu = 0;
    int each = std::max(10, 400 / p);
    double rate = calls_adding(door, p, each, &cpu);
    std::printf(
        "  %2d calls: %6.0f adds a second, %4.2f of the rename floor, %4.2f of the journal floor; %5.0f us "
        "CPU a call's add\n",
        p, rate, rate / floor, rate / (p == 1 ? journal1 : journal16), cpu / (p * each) * 1e6);
  }
  leave_folder(here, "adds-calls");
}

// --- A call's CPU against ncurses.

// The CPU seconds (user and system) of `argv` run on a socket with `keys`
// typed ahead, its screens read to the end; the median of `runs`.
double call_cpu(const std::vector<std::string>& argv, const std::string& keys, int runs) {
  std::vector<double> cpu;
  for (int n = 0; n < runs; ++n) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    pid_t pid = spawn_on(sv[1], argv);
    close(sv[1]);
    if (write(sv[0], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::perror("keys");
    char buf[8192];
    while (read(sv[0], buf, sizeof buf) > 0) {
    }
    close(sv[0]);
    rusage ru{};
    int status;
    wait4(pid, &status, 0, &ru);
    cpu.push_back(static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
  }
  return median(cpu);
}

// A call that only looks and one that adds an entry, the door against the
// same screens drawn with ncurses (bench/curses_call, TERM=ansi, 80 x 25).
void call_cpu_against_curses(const std::string& door, const std::string& curses) {
  std::filesystem::path here;
  if (!plain_folder("cpu-calls", here)) return;
  time_to({door, "-stdio", "-cp437", "-name", "First"}, "vandallize", nullptr);  // the wall and the word list made
  setenv("LINES", "25", 1);
  setenv("COLUMNS", "80", 1);
  const int runs = 41;
  std::printf("\nA call's CPU (user and system, the median of %d), against the same screens drawn with ncurses\n",
              runs);
  const struct {
    const char* what;
    const char* keys;
  } calls[] = {{"the wall, the menu, No, the closing screen", "n "},
               {"the same with an add", "ywgreetings from the benchmark\rn "}};
  for (const auto& c : calls) {
    double d = call_cpu({door, "-stdio", "-cp437", "-name", "K"}, c.keys, runs);
    double n = call_cpu({curses}, c.keys, runs);
    std::printf("  %-44s %7.0f us   ncurses %7.0f us   %4.2f x\n", c.what, d * 1e6, n * 1e6, d / n);
  }
  unsetenv("LINES");
  unsetenv("COLUMNS");
  leave_folder(here, "cpu-calls");
}

// --- The shared wall's import.

// The door's kvxwall.ini in `dir`, naming a base of this `kind`.
bool echo_settings(const std::string& dir, const char* kind, const std::string& base) {
  std::FILE* ini = std::fopen((dir + "/kvxwall.ini").c_str(), "w");
  if (!ini) return false;
  std::fprintf(ini, "[echo]\nkind = %s\nbase = %s\naddress = 2:999/1\nbbs = Bench\narea = KVXWALL\n", kind,
               base.c_str());
  std::fclose(ini);
  return chmod((dir + "/kvxwall.ini").c_str(), 0644) == 0;
}

// A *.MSG area of `count` messages from another system, as a tosser leaves
// them, with a kvxwall.ini naming it, in the folder `dir`.
void make_area(const std::string& dir, int count) {
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/area");
  if (!echo_settings(dir, "msg", dir + "/area")) return;
  std::string header(190, '\0');
  header.replace(0, 6, "Remote");
  header.replace(36, 3, "All");
  header.replace(144, 19, "21 Dec 26  10:00:00");
  for (int n = 2; n < count + 2; ++n) {
    std::string body = "\001MSGID: 2:999/2 " + std::to_string(n) + "\rentry number " + std::to_string(n) +
                       " from far away\r--- X\r * Origin: B (2:999/2)\r";
    std::FILE* f = std::fopen((dir + "/area/" + std::to_string(n) + ".msg").c_str(), "wb");
    if (!f) return;
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(body.data(), 1, body.size() + 1, f);  // with its NUL
    std::fclose(f);
  }
}

void put32(std::string& s, std::size_t at, unsigned long v) {
  for (int k = 0; k < 4; ++k) s[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// A JAM subfield: its id, its length, its bytes.
std::string subfield(unsigned id, const std::string& data) {
  std::string f(8, '\0');
  f[0] = static_cast<char>(id & 0xFF);
  f[1] = static_cast<char>(id >> 8);
  put32(f, 4, data.size());
  return f + data;
}

// A JAM base in `dir` (area/wall) holding `count` echomail messages from
// another system, as a tosser leaves them: written whole at once.
void make_jam(const std::string& dir, int count) {
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/area");
  if (!echo_settings(dir, "jam", dir + "/area/wall")) return;
  std::string jhr(1024, '\0'), jdx, jdt;
  jhr.replace(0, 4, std::string("JAM\0", 4));
  put32(jhr, 12, static_cast<unsigned long>(count));  // ActiveMsgs
  put32(jhr, 20, 1);                                  // the first message's number
  for (int n = 1; n <= count; ++n) {
    std::string text = "entry number " + std::to_string(n) + " from far away\r--- X\r * Origin: B (2:999/2)\r";
    std::string subs = subfield(0, "2:999/2") + subfield(2, "Remote") + subfield(3, "All") +
                       subfield(4, "2:999/2 " + std::to_string(n)) + subfield(6, "KVXWALL wall entry");
    std::string header(76, '\0');
    header.replace(0, 4, std::string("JAM\0", 4));
    header[4] = 1;  // revision
    put32(header, 8, subs.size());
    put32(header, 36, 1766311200ul);  // written 12/21/26
    put32(header, 48, static_cast<unsigned long>(n));
    put32(header, 52, 0x01000000ul);  // echomail, not local
    put32(header, 60, jdt.size());
    put32(header, 64, text.size());
    std::string index(8, '\0');
    put32(index, 4, jhr.size());
    jdx += index;
    jhr += header + subs;
    jdt += text;
  }
  for (const auto& [ext, bytes] : {std::pair<const char*, std::string*>{".jhr", &jhr}, {".jdx", &jdx}, {".jdt", &jdt}})
    std::ofstream(dir + "/area/wall" + ext, std::ios::binary) << *bytes;
  std::ofstream(dir + "/area/wall.jlr", std::ios::binary);
}

// Seconds `kvxwall -sync` takes in `dir`.
double sync_seconds(const std::string& door, const std::string& dir) {
  auto t = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(door.c_str(), "kvxwall", "-sync", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds_since(t);
}

// Seconds a plain read of every message of `dir`'s area takes: each
// message file read whole, or each JAM message read as a reader does (its
// index entry, its header, its text).
double plain_read_seconds(const std::string& dir, bool jam) {
  auto t = Clock::now();
  char buf[4096];
  if (!jam) {
    for (const auto& e : std::filesystem::directory_iterator(dir + "/area")) {
      int fd = open(e.path().c_str(), O_RDONLY);
      if (fd < 0) continue;
      while (read(fd, buf, sizeof buf) > 0) {
      }
      close(fd);
    }
    return seconds_since(t);
  }
  int jdx = open((dir + "/area/wall.jdx").c_str(), O_RDONLY), jhr = open((dir + "/area/wall.jhr").c_str(), O_RDONLY),
      jdt = open((dir + "/area/wall.jdt").c_str(), O_RDONLY);
  unsigned char index[8], header[76];
  auto get32 = [](const unsigned char* p) {
    return static_cast<unsigned long>(p[0]) | static_cast<unsigned long>(p[1]) << 8 |
           static_cast<unsigned long>(p[2]) << 16 | static_cast<unsigned long>(p[3]) << 24;
  };
  for (off_t at = 0; pread(jdx, index, 8, at) == 8; at += 8) {
    off_t h = static_cast<off_t>(get32(index + 4));
    if (pread(jhr, header, sizeof header, h) != static_cast<ssize_t>(sizeof header)) break;
    std::size_t subs = std::min<std::size_t>(get32(header + 8), sizeof buf);
    if (pread(jhr, buf, subs, h + 76) < 0) break;
    std::size_t text = std::min<std::size_t>(get32(header + 64), sizeof buf);
    if (pread(jdt, buf, text, static_cast<off_t>(get32(header + 60))) < 0) break;
  }
  for (int fd : {jdx, jhr, jdt})
    if (fd >= 0) close(fd);
  return seconds_since(t);
}

// A call's start while a backlog of new *.MSG messages waits: each call
// takes one batch of it (256), so a backlog costs every call about the
// same, whatever its size.
void backlog_start(const std::string& door) {
  namespace fs = std::filesystem;
  fs::path here = fs::current_path();
  std::printf("\nA call's start while new *.MSG messages wait (median of 5 calls)\n");
  double none = 0;
  for (int count : {0, 10000, 100000}) {
    fs::path dir = here / ("backlog-" + std::to_string(count));
    make_area(dir.string(), count);
    // A backlog that has waited a while: the folder's last change a minute ago.
    timeval old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    utimes((dir / "area").c_str(), old);
    fs::copy_file(here / "kvxwall.dat", dir / "kvxwall.dat", fs::copy_options::overwrite_existing);
    if (chdir(dir.c_str()) != 0) return;
    std::vector<double> t;
    t.reserve(5);
    for (int k = 0; k < 5; ++k)
      t.push_back(time_to({door, "-stdio", "-name", "Bench", "-cp437"}, "vandallize", nullptr));
    if (chdir(here.c_str()) != 0) return;
    double m = median(t);
    if (count == 0) none = m;
    std::printf("  %-10d %9.1f ms %8.1f x\n", count, m * 1e3, m / none);
    fs::remove_all(dir);
  }
}

// The log's `imported` lines in `dir`.
int imported_lines(const std::string& dir) {
  std::ifstream log(dir + "/kvxwall.log");
  int n = 0;
  for (std::string line; std::getline(log, line);) n += line.find("\timported\t") != std::string::npos;
  return n;
}

// An area of 25,000 taken in, then renumbered as a tosser's purge does
// (the oldest 100 removed, the rest numbered from 1): the import reads it
// again from its start, and the MSGIDs kept must stop every message of it
// from coming twice.
void reread(const std::string& door) {
  namespace fs = std::filesystem;
  constexpr int kCount = 25000, kPurged = 100;
  std::string dir = (fs::current_path() / "reread").string();
  make_area(dir, kCount);  // numbered 2 to kCount + 1
  sync_seconds(door, dir);
  int first = imported_lines(dir);
  for (int n = 2; n < 2 + kPurged; ++n) fs::remove(dir + "/area/" + std::to_string(n) + ".msg");
  for (int n = 2 + kPurged; n < kCount + 2; ++n)
    fs::rename(dir + "/area/" + std::to_string(n) + ".msg", dir + "/area/" + std::to_string(n - 1 - kPurged) + ".msg");
  double again = sync_seconds(door, dir);
  std::printf("\nAn area of %d *.MSG messages taken in, then renumbered and read again from its start\n", kCount);
  std::printf("  taken in first: %d; taken a second time: %d (%.1f ms)\n", first, imported_lines(dir) - first,
              again * 1e3);
  fs::remove_all(dir);
}

// Seconds an add takes, each posted to the area at once, in a process that
// first takes in what is new as a call's start does: the mean of `adds`.
double add_seconds(int adds) {
  int result[2];
  if (pipe(result) != 0) return -1;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);  // console lines are not the report's
    resetsettings();
    echoimport();
    // The first add of a system without kvxwall.ser reads the base once
    // for the serials it holds: not what every add costs.
    addentry("`bright green`", "the first add", "12/22/26", "Bench");
    auto t = Clock::now();
    for (int n = 0; n < adds; ++n) addentry("`bright green`", "an add into a full area", "12/22/26", "Bench");
    double each = seconds_since(t) / adds;
    _exit(write(result[1], &each, sizeof each) == sizeof each ? 0 : 1);
  }
  close(result[1]);
  double each = -1;
  if (read(result[0], &each, sizeof each) != sizeof each) each = -1;
  close(result[0]);
  waitpid(pid, nullptr, 0);
  return each;
}

// An area whose messages are all taken in already: a call's start and an
// add (posted at once) into areas of 0, 10,000 and 100,000 messages.
void taken_area(const std::string& door) {
  namespace fs = std::filesystem;
  fs::path here = fs::current_path();
  std::printf("\nAn area of *.MSG messages all taken in: a call's start (median of 5) and an add, posted\n");
  std::printf("  %-10s %12s %8s %12s %8s\n", "messages", "call start", "ratio", "add", "ratio");
  double start0 = 0, add0 = 0;
  for (int count : {0, 10000, 100000}) {
    fs::path dir = here / ("taken-" + std::to_string(count));
    make_area(dir.string(), count);
    timeval old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    utimes((dir / "area").c_str(), old);  // the tosser's last toss a minute ago
    fs::copy_file(here / "kvxwall.dat", dir / "kvxwall.dat", fs::copy_options::overwrite_existing);
    sync_seconds(door, dir.string());
    if (chdir(dir.c_str()) != 0) return;
    std::vector<double> t;
    t.reserve(5);
    for (int k = 0; k < 5; ++k)
      t.push_back(time_to({door, "-stdio", "-name", "Bench", "-cp437"}, "vandallize", nullptr));
    double start = median(t), add = add_seconds(200);
    if (chdir(here.c_str()) != 0) return;
    if (count == 0) {
      start0 = start;
      add0 = add;
    }
    std::printf("  %-10d %9.2f ms %8.2f %9.2f ms %8.2f\n", count, start * 1e3, start / start0, add * 1e3, add / add0);
    fs::remove_all(dir);
  }
}

// Entries that waited while the base was away, posted by one -sync once it
// is back: 2,500 and 10,000 of them, so that the cost per entry shows
// whether posting a backlog stays linear.
void backlog_posting(const std::string& door) {
  namespace fs = std::filesystem;
  fs::path here = fs::current_path();
  std::printf("\nEntries that waited while the *.MSG area was away, posted by one -sync\n");
  double per2500 = 0;
  for (int count : {2500, 10000}) {
    fs::path dir = here / ("waiting-" + std::to_string(count));
    fs::create_directories(dir);
    fs::copy_file(here / "kvxwall.dat", dir / "kvxwall.dat", fs::copy_options::overwrite_existing);
    if (!echo_settings(dir.string(), "msg", (dir / "area").string())) return;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {  // the adds, the area not there: each entry waits
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);  // the word list's creation notice is not the report's
      dup2(null, STDERR_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(1);
      resetsettings();
      for (int n = 0; n < count; ++n) addentry("`bright green`", "an entry that waited", "12/22/26", "Bench");
      _exit(0);
    }
    waitpid(pid, nullptr, 0);
    fs::create_directories(dir / "area");
    double t = sync_seconds(door, dir.string());
    std::size_t posted = 0;
    for (const auto& e : fs::directory_iterator(dir / "area")) posted += e.path().extension() == ".msg";
    if (count == 2500) per2500 = t;
    std::printf("  %-6d waiting: %7.2f s (%zu posted; %.2f times 2,500's)\n", count, t, posted, t / per2500);
    fs::remove_all(dir);
  }
}

void shared_wall(const std::string& door, bool jam) {
  std::printf("\nThe shared wall: kvxwall -sync of new %s messages\n", jam ? "JAM" : "*.MSG");
  std::printf("  %-10s %12s %14s %8s\n", "messages", "-sync", "a plain read", "ratio");
  for (int count : {0, 1, 1000, 10000, 100000}) {
    std::string dir = (std::filesystem::current_path() / ("sync-" + std::to_string(count))).string();
    if (jam)
      make_jam(dir, count);
    else
      make_area(dir, count);
    double plain = plain_read_seconds(dir, jam);
    double sync = sync_seconds(door, dir);
    std::ifstream wall(dir + "/kvxwall.dat", std::ios::binary);
    std::string held((std::istreambuf_iterator<char>(wall)), std::istreambuf_iterator<char>());
    if (count > 0 && held.find("entry number " + std::to_string(jam ? count : count + 1) + " ") == std::string::npos)
      std::printf("  (the newest message did not reach the wall)\n");
    if (count >= 1000)
      std::printf("  %-10d %9.1f ms %11.1f ms %8.1f\n", count, sync * 1e3, plain * 1e3, sync / plain);
    else
      std::printf("  %-10d %9.1f ms %11.1f ms\n", count, sync * 1e3, plain * 1e3);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: report KVXWALL_BINARY TRIVIAL_BINARY "
        "[calls|startup|never-reads|slow-line|wall|adds|cpu|shared|shared-jam|backlog|reread|taken|waiting]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  std::string door = fs::absolute(argv[1]).string(), trivial = fs::absolute(argv[2]).string();
  // The ncurses yardstick is built beside the report.
  std::string curses = (fs::absolute(argv[0]).parent_path() / "curses_call").string();
  fs::path dir = fs::temp_directory_path() / ("kvxwall-report-" + std::to_string(getpid()));
  fs::create_directories(dir);
  if (chdir(dir.c_str()) != 0) return 1;
  {
    // The wall made first, so that its creation notice is not among the figures.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO), null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    kvxwall wall[kWallEntries];
    loadwall(wall);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
  }
  // One section, when named (startup, ...), else all of them.
  std::string only = argc > 3 ? argv[3] : "";
  auto want = [&only](const char* name) { return only.empty() || only == name; };
  if (want("calls")) scripted_calls();
  if (want("startup")) start_up(door, trivial);
  if (want("never-reads")) never_reads(door);
  if (want("slow-line")) slow_line(door);
  if (want("wall")) wall_file();
  if (want("adds")) adds_through_calls(door);
  if (want("cpu")) call_cpu_against_curses(door, curses);
  if (want("shared")) shared_wall(door, false);
  if (want("shared") || want("backlog")) backlog_start(door);
  if (want("shared") || want("shared-jam")) shared_wall(door, true);
  if (want("shared") || want("reread")) reread(door);
  if (want("shared") || want("taken")) taken_area(door);
  if (want("shared") || want("waiting")) backlog_posting(door);
  std::fflush(stdout);
  fs::remove_all(dir);
  return 0;
}
