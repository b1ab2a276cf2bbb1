// The manual page says what -help says: the same options, the same aliases.
#include <gtest/gtest.h>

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

}  // namespace
