// Runs a test inside a fresh temporary folder, as the door runs in its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "call.h"

class InWallDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    old_ = cwd;
    free(cwd);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_.c_str()), 0); }

  // The file's lines, split at CR LF; `crlf` tells whether every line ended so.
  std::vector<std::string> lines(const std::string& name, bool* crlf = nullptr) {
    std::string s = dir_.read(name);
    std::vector<std::string> out;
    bool all = true;
    std::size_t start = 0;
    while (start < s.size()) {
      std::size_t lf = s.find('\n', start);
      if (lf == std::string::npos) {
        out.push_back(s.substr(start));
        all = false;
        break;
      }
      std::string line = s.substr(start, lf - start);
      if (line.empty() || line.back() != '\r')
        all = false;
      else
        line.pop_back();
      out.push_back(line);
      start = lf + 1;
    }
    if (crlf) *crlf = all;
    return out;
  }

  TempDir dir_;
  std::string old_;
};
