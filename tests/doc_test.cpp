// The documents say what the door does: the manual page lists what -help
// lists, and the README's set-ups work when pasted as they stand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "call.h"

namespace {

struct Listed {
  std::set<std::string> options, aliases;
};

Listed from_help(const std::string& help) {
  Listed l;
  std::istringstream in(help);
  std::string line;
  bool in_options = false;
  const std::regex option(R"(^  (-[a-z0-9]+))"), also(R"(\(also ([^)]*)\))"), word(R"(-[a-z0-9?]+)");
  while (std::getline(in, line)) {
    if (line.rfind("Options", 0) == 0)
      in_options = true;
    else if (line.empty())
      in_options = false;
    std::smatch m;
    if (!in_options || !std::regex_search(line, m, option)) continue;
    l.options.insert(m[1]);
    if (std::regex_search(line, m, also)) {
      std::string a = m[1];
      for (std::sregex_iterator it(a.begin(), a.end(), word), end; it != end; ++it) l.aliases.insert(it->str());
    }
  }
  return l;
}

Listed from_manual(const std::string& roff) {
  Listed l;
  std::istringstream in(roff);
  std::string line;
  bool in_options = false, after_tp = false, seen_tp = false;
  const std::regex word(R"(\\-([a-z0-9?]+))");
  while (std::getline(in, line)) {
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    std::smatch m;
    if (line == ".TP") {
      after_tp = seen_tp = true;
      continue;
    }
    if (after_tp && std::regex_search(line, m, word))
      l.options.insert("-" + m[1].str());
    else if (seen_tp && line.rfind(".BR", 0) == 0 && std::regex_search(line, m, word))
      l.aliases.insert("-" + m[1].str());
    after_tp = false;
  }
  return l;
}

TEST(Manual, ListsTheSameOptionsAsHelp) {
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-help"};
  Call call(s);
  ASSERT_EQ(call.wait_exit(), 0);
  Listed help = from_help(call.received());
  std::ifstream in(std::string(KVX_SOURCE_DIR) + "/kvxwall.1");
  std::stringstream roff;
  roff << in.rdbuf();
  Listed manual = from_manual(roff.str());
  EXPECT_GE(help.options.size(), 14u);
  EXPECT_EQ(manual.options, help.options);
  EXPECT_EQ(manual.aliases, help.aliases);
}

std::string readme() {
  std::ifstream in(std::string(KVX_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The indented block that comes first after the line holding `marker`,
// without its indent.
std::string block_after(const std::string& doc, const std::string& marker) {
  std::size_t at = doc.find(marker);
  if (at == std::string::npos) return "";
  std::istringstream in(doc.substr(doc.find('\n', at) + 1));
  std::string line, block;
  bool started = false;
  while (std::getline(in, line)) {
    bool code = line.rfind("    ", 0) == 0;
    if (code) {
      block += line.substr(4) + "\n";
      started = true;
    } else if (started && !line.empty()) {
      break;
    }
  }
  return block;
}

std::string with_paths(std::string text, const std::string& root) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"/srv/ftn", root + "/ftn"},
                          std::pair<std::string, std::string>{"/bbs/doors/kvxwall", root + "/door"}})
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

int shell(const std::string& command, const std::string& log) {
  std::string path = std::filesystem::path(kvxwall_binary()).parent_path().string();
  std::string run = "PATH='" + path + "':\"$PATH\" && " + command + " >>'" + log + "' 2>&1";
  return std::system(run.c_str());
}

// The README's shared wall, pasted with only its paths changed: the
// folders made, binkd takes its configuration, an entry a caller adds goes
// out in a packet for the link at the tosser's scan, and the rest of the
// events run clean. The link's address is nobody's, so the mailer's call is
// left out.
TEST(Readme, TheFtnExampleWorksAsPrinted) {
  if (std::system("command -v crashmail >/dev/null && command -v binkd >/dev/null") != 0)
    GTEST_SKIP() << "needs Debian's crashmail and binkd";
  TempDir dir;
  const std::string doc = readme(), log = dir.file("commands.log");
  std::string folders = with_paths(block_after(doc, "The folders, once"), dir.path());
  std::string prefs = block_after(doc, "`/srv/ftn/crashmail.prefs`"), cfg = block_after(doc, "`/srv/ftn/binkd.cfg`");
  std::string events = with_paths(block_after(doc, "The BBS's events"), dir.path());
  std::string ini = block_after(doc, "shared with other BBSes through an FTN echo area");
  ASSERT_NE(folders.find("mkdir -p"), std::string::npos) << folders;
  ASSERT_NE(ini.find("[echo]"), std::string::npos) << ini;
  ASSERT_EQ(shell(folders, log), 0) << dir.read("commands.log");
  ASSERT_EQ(mkdir(dir.file("door").c_str(), 0755), 0);
  dir.write("ftn/crashmail.prefs", with_paths(prefs, dir.path()));
  dir.write("ftn/binkd.cfg", with_paths(cfg, dir.path()));
  dir.write("door/kvxwall.ini", with_paths(ini, dir.path()));
  EXPECT_EQ(shell("binkd -d '" + dir.file("ftn/binkd.cfg") + "'", log), 0) << dir.read("commands.log");

  CallSetup s = stdio_call(dir, {"-stdio", "-name", "Pat Paste"});
  s.cwd = dir.file("door");
  Call call(s);
  ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?")) << call.errors();
  call.type("yw");
  ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
  call.type("pasted as printed\r");
  ASSERT_TRUE(call.wait_until([](const Vt& vt) { return vt.row(14).find("pasted as printed") != std::string::npos; }));
  EXPECT_EQ(call.leave(), 0);
  EXPECT_EQ(call.errors().find("kvxwall:"), std::string::npos) << call.errors();  // no setting refused

  std::istringstream lines(events);
  int ran = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("binkd -p", 0) == 0) continue;
    EXPECT_EQ(shell(line, log), 0) << line << "\n" << dir.read("commands.log");
    ++ran;
    if (line.find(" SCAN") != std::string::npos) {
      EXPECT_FALSE(std::filesystem::is_empty(dir.file("ftn/outb"))) << "the entry goes out to the link";
    }
  }
  EXPECT_EQ(ran, 3);
}

}  // namespace
