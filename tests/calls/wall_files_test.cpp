// The wall where callers and visitors already look: the files written for
// a BBS's logon sequence and its web page, and -show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "call.h"

namespace {

const std::vector<std::string> kFiles = {"wall.ans", "wall.utf8.ans", "wall-text.txt", "wall.html"};

// A door folder whose kvxwall.ini names the four files, in web/.
void with_exports(const TempDir& dir, const std::string& more = "") {
  ASSERT_EQ(mkdir(dir.file("web").c_str(), 0755), 0);
  dir.write("kvxwall.ini",
            "[export]\nansi = " + dir.file("web/wall.ans") + "\nutf8 = " + dir.file("web/wall.utf8.ans") +
                "\ntext = " + dir.file("web/wall-text.txt") + "\nhtml = " + dir.file("web/wall.html") + "\n" + more);
}

int run(const TempDir& dir, std::vector<std::string> args) {
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = std::move(args);
  s.cwd = dir.path();
  Call call(s);
  return call.wait_exit();
}

// A call that adds `message`; returns the caller's screen rows 1 to 16.
std::vector<std::string> add(const TempDir& dir, const std::string& message, std::vector<std::uint8_t>* attrs) {
  Call call(stdio_call(dir, {"-stdio", "-name", "Fay"}));
  EXPECT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  call.type("yrb");
  EXPECT_TRUE(call.wait_for("Enter your words of wisdom:"));
  call.type(message + "\r");
  EXPECT_TRUE(call.wait_until([&](const Vt& vt) { return vt.row(14).find(message) != std::string::npos; }));
  EXPECT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
  std::vector<std::string> rows;
  for (int r = 0; r < 16; ++r) {
    rows.push_back(call.screen().row(r));
    for (int c = 0; attrs && c < 80; ++c) attrs->push_back(call.screen().attr(r, c));
  }
  EXPECT_EQ(call.leave(), 0);
  return rows;
}

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v * 256 + static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
  return v;
}

TEST(WallFiles, TheAnsiFileIsTheWallACallerSees) {
  TempDir dir;
  with_exports(dir);
  std::vector<std::uint8_t> attrs;
  std::vector<std::string> seen = add(dir, "caf\x82 au lait", &attrs);  // é, as a caller types it in CP437
  std::string ans = dir.read("web/wall.ans");
  ASSERT_GT(ans.size(), 129u);
  std::string sauce = ans.substr(ans.size() - 128);
  EXPECT_EQ(ans[ans.size() - 129], '\x1a');
  EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
  EXPECT_EQ(sauce.substr(7, 29), "The Scrivelle Wall v2.3 Alpha");
  EXPECT_EQ(le(sauce, 90, 4), ans.size() - 129) << "the file's size before SAUCE";
  EXPECT_EQ(sauce[94], 1);           // character data
  EXPECT_EQ(sauce[95], 1);           // ANSI
  EXPECT_EQ(le(sauce, 96, 2), 80u);  // columns
  EXPECT_EQ(le(sauce, 98, 2), 16u);  // rows
  EXPECT_EQ(sauce.substr(106, 7), "IBM VGA");

  Vt vt;
  vt.feed_cp437(ans.substr(0, ans.size() - 129));
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(vt.row(r), seen[static_cast<std::size_t>(r)]) << "row " << r + 1;
    for (int c = 0; c < 80; ++c) {
      if (vt.ch(r, c) == ' ') continue;  // a blank's colour does not show
      EXPECT_EQ(vt.attr(r, c), attrs[static_cast<std::size_t>(r * 80 + c)]) << r << "," << c;
    }
  }
  Vt utf8;
  utf8.feed(dir.read("web/wall.utf8.ans"));
  for (int r = 0; r < 16; ++r) EXPECT_EQ(utf8.row(r), seen[static_cast<std::size_t>(r)]) << "row " << r + 1;
  std::string text = dir.read("web/wall-text.txt");
  EXPECT_NE(text.find("\xb3[Fay]-[caf\x82 au lait]\xc4"), std::string::npos) << text;

  // ansilove, as the README's picture is made, draws it.
  if (std::system("command -v ansilove >/dev/null") == 0) {
    std::string png = dir.file("web/wall.png");
    EXPECT_EQ(std::system(("ansilove -q -o '" + png + "' '" + dir.file("web/wall.ans") + "' >/dev/null").c_str()), 0);
    struct stat st {};
    EXPECT_TRUE(stat(png.c_str(), &st) == 0 && st.st_size > 1000);
  }
}

// The files follow the wall: made anew after an add, a removal and an
// import, and left as they are by an add that is refused.
TEST(WallFiles, TheFilesFollowTheWall) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("area").c_str(), 0755), 0);
  with_exports(
      dir, "[echo]\nkind = msg\nbase = " + dir.file("area") + "\naddress = 2:999/1\nbbs = Test A\narea = KVXWALL\n");
  add(dir, "first one in", nullptr);
  for (const std::string& f : kFiles) EXPECT_NE(dir.read("web/" + f).find("first one in"), std::string::npos) << f;

  std::string before = dir.read("web/wall-text.txt");
  {
    Call call(stdio_call(dir, {"-stdio", "-name", "Rude"}));
    ASSERT_TRUE(call.wait_for("Do you wanna vandallize the wall?"));
    call.type("yw");
    ASSERT_TRUE(call.wait_for("Enter your words of wisdom:"));
    call.type("oh shit\r");
    ASSERT_TRUE(call.wait_for("[Hit a key]:"));
  }
  EXPECT_EQ(dir.read("web/wall-text.txt"), before) << "a refused add changes nothing";

  EXPECT_EQ(run(dir, {"-remove", "11"}), 0);
  EXPECT_EQ(dir.read("web/wall.html").find("first one in"), std::string::npos);

  // A message another BBS sent, as the tosser stores it.
  std::string header(190, '\0');
  header.replace(0, 3, "Bob");
  header.replace(36, 3, "All");
  dir.write("area/50.msg",
            header + "\001MSGID: 2:999/2 00000001\rfrom far away\r * Origin: B (2:999/2)\r" + std::string(1, '\0'));
  EXPECT_EQ(run(dir, {"-sync"}), 0);
  for (const std::string& f : kFiles) EXPECT_NE(dir.read("web/" + f).find("from far away"), std::string::npos) << f;
}

// Run through a real HTML parser (Python's html.parser): the page is
// well-formed, has no script, and each row of text is the wall's row as the
// caller's terminal shows it, for entries with markup, ampersands, quotes
// and every character a message can hold.
TEST(WallFiles, TheHtmlPageShowsTheTextAndNoMarkupOfCallers) {
  if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "needs python3";
  TempDir dir;
  with_exports(dir);
  std::vector<std::string> msgs = {"<script>alert('x')</script>", "Tom & Jerry \"quoted\" 'single'", "</pre><b>"};
  std::string every;
  for (int c = 32; c <= 178; ++c) every += static_cast<char>(c);
  for (std::size_t at = 0; at < every.size(); at += 60) msgs.push_back(every.substr(at, 60));
  std::string wall;
  for (std::size_t k = 0; k < 11; ++k)
    wall += "`bright cyan`\r\n" + (k < msgs.size() ? msgs[k] : "x") + "\r\n12/22/26\r\nHal\r\n";
  dir.write("kvxwall.dat", wall);
  EXPECT_EQ(run(dir, {"-export"}), 0);

  // What a caller sees: the ANSI file on a terminal, each row in Unicode.
  Vt vt;
  std::string ans = dir.read("web/wall.ans");
  vt.feed_cp437(ans.substr(0, ans.size() - 129));
  dir.write("parse.py",
            "import html.parser, sys\n"
            "class P(html.parser.HTMLParser):\n"
            "    def __init__(s):\n"
            "        super().__init__(convert_charrefs=True); s.pre = 0; s.text = ''; s.bad = []\n"
            "    def handle_starttag(s, tag, attrs):\n"
            "        if tag == 'pre': s.pre += 1\n"
            "        elif s.pre and tag != 'span' or tag == 'script': s.bad.append(tag)\n"
            "    def handle_endtag(s, tag):\n"
            "        if tag == 'pre': s.pre -= 1\n"
            "    def handle_data(s, d):\n"
            "        if s.pre: s.text += d\n"
            "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n"
            "if p.bad: print('tags:', p.bad); sys.exit(1)\n"
            "open(sys.argv[2], 'w', encoding='utf-8').write(p.text)\n");
  ASSERT_EQ(std::system(("python3 '" + dir.file("parse.py") + "' '" + dir.file("web/wall.html") + "' '" +
                         dir.file("rows.txt") + "'")
                            .c_str()),
            0);
  std::string rows = dir.read("rows.txt");
  std::size_t start = 0;
  for (int r = 0; r < 16; ++r) {
    std::size_t lf = rows.find('\n', start);
    ASSERT_NE(lf, std::string::npos) << "row " << r + 1;
    Vt row;  // the page's row, as CP437 bytes, read the same way
    row.feed(rows.substr(start, lf - start));
    EXPECT_EQ(row.row(0), vt.row(r)) << "row " << r + 1;
    start = lf + 1;
  }
}

// The ANSI files are shown by BBSes whose screen-file readers run codes
// (@NAME@ and @EXEC:...@, PCBoard's @X1F, Wildcat's @0E@, pipe colour and
// MCI codes, WWIV's |@N, |{user.name} and |[2J, ENiGMA's %UN, DayDream's
// ~#MC): no such code survives in
// them, and a terminal shows the same cells in the same colours as a call.
// Without SAUCE when the settings say so.
TEST(WallFiles, NoCallersTextBecomesABbssCode) {
  TempDir dir;
  with_exports(dir, "sauce = no\n");
  const char* const kTexts[][2] = {
      {"Sy@nc", "@USER@ @EXEC:xtrn@ mail@@home @-"}, {"PCB", "@X1F red @0E@ wildcat @POS:5@"},
      {"|08Pip|#1", "|07|15 pipes |UN |AB ||0 x|"},  {"En%UN", "%UN %BN 100% %%ZZ % A"},
      {"~#MC", "~#MCver| ~#MC$ prog ~~## ~ #"},      {"W|@Niv", "|@! |{user.name} |[2J |[5;5H |@# |@%"},
  };
  std::string wall;
  for (std::size_t k = 0; k < 11; ++k) {
    const char* const* t = kTexts[k % 6];
    wall += std::string(k % 2 ? "`bright cyan`" : "`dark red`") + "\r\n" + t[1] + "\r\n12/22/26\r\n" + t[0] + "\r\n";
  }
  dir.write("kvxwall.dat", wall);
  EXPECT_EQ(run(dir, {"-export"}), 0);

  CallSetup s = stdio_call(dir, {"-show", "-nowait", "-stdio", "-cp437", "-name", "Logon Lou"});
  Call call(s);
  ASSERT_EQ(call.wait_exit(), 0);
  const std::regex code(R"(@[A-Za-z0-9@]|\|[A-Za-z0-9#@{[]|%[A-Z][A-Z]|~#)");
  for (const char* f : {"web/wall.ans", "web/wall.utf8.ans"}) {
    SCOPED_TRACE(f);
    std::string bytes = dir.read(f);
    std::smatch m;
    EXPECT_FALSE(std::regex_search(bytes, m, code)) << "a code survives: " << m.str(0);
    EXPECT_EQ(bytes.find("SAUCE00"), std::string::npos);
    Vt vt;
    if (std::string(f) == "web/wall.ans")
      vt.feed_cp437(bytes);
    else
      vt.feed(bytes);
    for (int r = 0; r < 16; ++r) {
      EXPECT_EQ(vt.row(r), call.screen().row(r)) << "row " << r + 1;
      for (int c = 0; c < 80; ++c) {
        if (vt.ch(r, c) == ' ') continue;  // a blank's colour does not show
        EXPECT_EQ(vt.attr(r, c), call.screen().attr(r, c)) << r << "," << c;
      }
    }
  }
  EXPECT_NE(call.received().find("@USER@"), std::string::npos) << "a caller's own screen is sent as it is";
}

// -show for the logon sequence: the wall and a key prompt, exit 0, nothing
// written; with -nowait no prompt.
TEST(WallFiles, ShowDrawsTheWallAndWritesNothing) {
  TempDir dir;
  CallSetup s;  // a pseudo-terminal, as a BBS's logon sequence runs it
  s.args = {"-show", "-stdio", "-name", "Logon Lou"};
  s.cwd = dir.path();
  {
    Call call(s);
    ASSERT_TRUE(call.wait_for("[Hit a key]:"));
    EXPECT_NE(call.screen().row(4).find("[Dax Korrin]-["), std::string::npos) << call.screen().dump();
    EXPECT_EQ(call.screen().row(17), "[Hit a key]:");
    EXPECT_FALSE(call.screen().shows("vandallize"));
    call.type(" ");
    EXPECT_EQ(call.wait_exit(), 0);
  }
  s.args = {"-show", "-nowait", "-stdio", "-name", "Logon Lou"};
  Call quick(s);
  EXPECT_EQ(quick.wait_exit(), 0);
  EXPECT_TRUE(quick.screen().shows("The Scrivelle Wall v2.3 Alpha"));
  EXPECT_FALSE(quick.screen().shows("[Hit a key]"));
  EXPECT_FALSE(dir.exists("kvxwall.dat"));
  EXPECT_FALSE(dir.exists("kvxwall.cus"));

  // A caller without ANSI: nothing at all, at once, so the logon goes on.
  std::string doorsys;
  for (int k = 1; k <= 20; ++k)
    doorsys += k == 1               ? "COM0:\r\n"
               : k == 10            ? "Plain Pat\r\n"
               : k == 20            ? "NG\r\n"
               : k == 18 || k == 19 ? "\r\n"
                                    : "0\r\n";
  dir.write("DOOR.SYS", doorsys);
  for (bool nowait : {true, false}) {
    SCOPED_TRACE(nowait ? "-show -nowait" : "-show");
    s.args = {"-show", "-stdio", "-d", dir.file("DOOR.SYS")};
    if (nowait) s.args.insert(s.args.begin() + 1, "-nowait");
    Call plain(s);
    EXPECT_EQ(plain.wait_exit(), 0) << plain.errors();
    EXPECT_EQ(plain.received(), "") << "no ANSI gate, no key prompt: the logon goes on";
  }
}

// -show -nowait reads nothing of the caller's line: on a socket the BBS
// lends the door, a key the caller types meanwhile is still there for the
// BBS when the door has gone, and the terminal is not asked (its answers
// would be left for the BBS as keys).
TEST(WallFiles, ShowWithoutWaitLeavesTheCallersKeysToTheBbs) {
  TempDir dir;
  CallSetup s;
  s.stdio = CallSetup::Stdio::Null;
  s.caller = CallSetup::Caller::Fd3;
  s.bbs_keeps_line = true;
  s.cp437 = true;
  s.args = {"-show", "-nowait", "-handle", "3", "-raw", "-name", "Mag Pie"};
  s.cwd = dir.path();
  Call call(s);
  call.type("g");
  ASSERT_EQ(call.wait_exit(), 0) << call.errors();
  EXPECT_TRUE(call.screen().shows("The Scrivelle Wall v2.3 Alpha")) << call.screen().dump();
  EXPECT_EQ(call.received().find("\x1b[6n"), std::string::npos) << "the terminal is not asked";
  EXPECT_EQ(call.left_for_bbs(), "g");
}

}  // namespace
