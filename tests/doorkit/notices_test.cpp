// The sysop's notices and the log lines they become: bounded, whole, and
// never lost to a line the caller sees.
#include "doorkit/notices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "call.h"
#include "doorkit/doorkit.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0, lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    out.push_back(text.substr(start, lf - start));
  return out;
}

std::string g_log;  // where the door's log hook of these tests writes

bool log_notice(const char* text) { return odk::append_log(g_log, {"4", "Nia", "notice", "", text, ""}); }

TEST(Notices, ACallLogsSomeOneByOneThenCountsTheRest) {
  TempDir dir;
  g_log = dir.file("kvxwall.log");
  od_control.od_log_notice = log_notice;
  int real = odk::capture_notices();
  odk::route_notices(odk::NoticeRoute::None);
  for (int n = 0; n < 40; ++n) {
    if (n % 2) {
      std::printf("\nkvxwall: cannot write kvxwall.dat: number %d", n);  // on standard output, as the door's own
      std::fflush(stdout);
      odk::collect_notices();
    } else {
      od_sysop_notice(("kvxwall: cannot write kvxwall.dat: number " + std::to_string(n)).c_str());
    }
  }
  odk::release_notices(real);
  odk::reset_notices();
  od_control.od_log_notice = nullptr;
  std::vector<std::string> lines = lines_of(dir.read("kvxwall.log"));
  ASSERT_EQ(lines.size(), odk::kMaxLoggedNotices + 1u);
  for (int n = 0; n < odk::kMaxLoggedNotices; ++n)  // in the order they came
    EXPECT_NE(
        lines[n].find("\t4\tNia\tnotice\t\tkvxwall: cannot write kvxwall.dat: number " + std::to_string(n) + "\t"),
        std::string::npos)
        << lines[n];
  EXPECT_NE(lines.back().find("8 more notices in this call"), std::string::npos) << lines.back();
}

// Every line for the sysop on standard error begins with the command's
// name, once, whether the text had it or not.
TEST(Notices, OneVoiceOnStandardError) {
  std::snprintf(od_control.od_cmd_name, sizeof od_control.od_cmd_name, "kvxwall");
  testing::internal::CaptureStderr();
  od_sysop_notice("kvxwall: cannot read kvxwall.ini: it is a folder");
  od_sysop_notice("CREATING [KVXWALL.DAT]");
  std::string said = testing::internal::GetCapturedStderr();
  od_control.od_cmd_name[0] = '\0';
  EXPECT_EQ(said, "kvxwall: cannot read kvxwall.ini: it is a folder\nkvxwall: CREATING [KVXWALL.DAT]\n");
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
