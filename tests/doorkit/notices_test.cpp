// The sysop's notices and the log lines they become: bounded, whole, and
// never lost to a line the caller sees.
#include "doorkit/notices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "call.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0, lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    out.push_back(text.substr(start, lf - start));
  return out;
}

TEST(Notices, ACallLogsSomeOneByOneThenCountsTheRest) {
  TempDir dir;
  const std::string log = dir.file("kvxwall.log");
  int real = odk::capture_notices();
  odk::route_notices(odk::NoticeRoute::None, log);
  odk::set_notice_caller("4", "Nia");
  for (int n = 0; n < 40; ++n) {
    std::printf("\nkvxwall: cannot write kvxwall.dat: number %d", n);
    std::fflush(stdout);
    odk::collect_notices();
  }
  odk::release_notices(real);
  odk::reset_notices();
  std::vector<std::string> lines = lines_of(dir.read("kvxwall.log"));
  ASSERT_EQ(lines.size(), odk::kMaxLoggedNotices + 1u);
  EXPECT_NE(lines[0].find("\t4\tNia\tnotice\t\tkvxwall: cannot write kvxwall.dat: number 0\t"), std::string::npos);
  EXPECT_NE(lines.back().find("8 more notices in this call"), std::string::npos) << lines.back();
}

TEST(Notices, ALogLineIsBoundedAndCutBetweenEscapes) {
  TempDir dir;
  const std::string log = dir.file("kvxwall.log");
  ASSERT_TRUE(odk::append_log(log, {"1", "Nia", "notice", "", std::string(3000, '\x1b'), ""}));
  std::string text = dir.read("kvxwall.log");
  ASSERT_LE(text.size(), odk::kMaxLogLine);
  ASSERT_EQ(text.back(), '\n');
  std::string escapes = text.substr(text.find("\t\t") + 2);
  escapes.pop_back();
  EXPECT_EQ(escapes.size() % 4, 0u) << "whole \\x1B escapes only";
  EXPECT_EQ(escapes.find_first_not_of("\\x1B"), std::string::npos);
}

}  // namespace
