/*
 * Hands argument lists to parse_options and checks the options it fills in or the error text it
 * returns. One dash, two dashes and a slash all introduce an option, and case does not matter.
 */
#include "doorkit/options.h"

#include <gtest/gtest.h>

namespace {

using odk::CallMode;
using odk::parse_options;

TEST(Options, SpellingsSysopsUse) {
  struct Case {
    std::vector<std::string> args;
    CallMode mode;
    std::string name;
  };
  // A value follows an equals sign or is the next argument, which is taken even when it starts
  // with a dash, as "-dash-" does.
  const Case kCases[] = {
      {{"-local"}, CallMode::Local, ""},
      {{"/LOCAL"}, CallMode::Local, ""},
      {{"--local", "--name=Ann Lee"}, CallMode::Local, "Ann Lee"},
      {{"-Stdio", "-NAME", "Bob"}, CallMode::Stdio, "Bob"},
      {{"/stdio", "/name", "-dash-"}, CallMode::Stdio, "-dash-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    odk::ParseResult r = parse_options(c.args);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.options.mode, c.mode);
    EXPECT_EQ(r.options.name, c.name);
  }
}

TEST(Options, Errors) {
  // The messages repeat the argument exactly as typed, dash included.
  EXPECT_EQ(parse_options({"-bogus"}).error, "unknown option '-bogus'");
  EXPECT_EQ(parse_options({"-name"}).error, "option '-name' needs a value");
  EXPECT_EQ(parse_options({"stray"}).error, "unexpected argument 'stray'");
  EXPECT_TRUE(parse_options({"/?"}).options.help);
}

TEST(Options, ValuesGluedToOneLetterOptions) {
  odk::ParseResult r = parse_options({"-n2", "-d/bbs/node2/door32.sys", "-t45"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.options.node, 2);
  EXPECT_EQ(r.options.dropfile, "/bbs/node2/door32.sys");
  EXPECT_EQ(r.options.minutes, 45);
  // Otherwise this would pass as -n with the value "ode2".
  EXPECT_NE(parse_options({"-node2"}).error, "");  // only one-letter options glue
}

}  // namespace
