// The yardstick for the door's CPU in a call: the same screens drawn with
// ncurses, on standard input and output (TERM=ansi), keys read from there.
// The wall (the title box and eleven entries, each in its colour), the menu
// pop-up, the colour pop-up, the entry's prompt with each key echoed, the
// wall again with the new entry, the menu, the closing screen and its key
// prompt. It reads the wall's eleven entries from kvxwall.dat and writes
// nothing: what it costs is the screens' drawing.
//
//   curses_call            (keys such as "ywhello\rn " on standard input)
#include <curses.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string color, msg, date, name;
};

std::vector<Entry> g_wall;

void readwall() {
  std::FILE* f = std::fopen("kvxwall.dat", "rb");
  std::vector<std::string> lines;
  char line[256];
  while (f && std::fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    lines.push_back(s);
  }
  if (f) std::fclose(f);
  for (std::size_t k = 0; k + 3 < lines.size() && g_wall.size() < 11; k += 4)
    g_wall.push_back(Entry{lines[k], lines[k + 1], lines[k + 2], lines[k + 3]});
  while (g_wall.size() < 11) g_wall.push_back(Entry{"`bright cyan`", "an entry", "01/01/27", "Someone"});
}

// The colour pair and attribute of a colour name as the wall keeps it.
attr_t colour(const std::string& name) {
  static const char* const names[] = {"blue", "green", "cyan", "red", "magenta", "yellow", "white", "grey"};
  static const short curses[] = {COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,  COLOR_RED,
                                 COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE, COLOR_WHITE};
  for (int k = 0; k < 8; ++k) {
    if (name.find(names[k]) == std::string::npos) continue;
    attr_t a = COLOR_PAIR(curses[k] + 1);
    if (name.find("bright") != std::string::npos || k == 5 || k == 6) a |= A_BOLD;
    return a;
  }
  return COLOR_PAIR(COLOR_WHITE + 1);
}

void drawwall() {
  erase();
  attrset(COLOR_PAIR(COLOR_BLUE + 1));
  mvaddch(0, 0, ACS_ULCORNER);
  hline(ACS_HLINE, 77);
  mvaddch(0, 78, ACS_URCORNER);
  for (int r = 1; r <= 2; ++r) {
    attrset(COLOR_PAIR(COLOR_BLUE + 1));
    mvaddch(r, 0, ACS_VLINE);
    mvaddch(r, 78, ACS_VLINE);
    attrset(COLOR_PAIR(COLOR_WHITE + 1) | A_BOLD);
    mvaddstr(r, r == 1 ? 24 : 27, r == 1 ? "The Scrivelle Wall v2.3 Alpha" : "Written by Dax Korrin '97");
  }
  attrset(COLOR_PAIR(COLOR_BLUE + 1));
  mvaddch(3, 0, ACS_LTEE);
  hline(ACS_HLINE, 77);
  mvaddch(3, 78, ACS_RTEE);
  for (int k = 0; k < 11; ++k) {
    const Entry& e = g_wall[static_cast<std::size_t>(k)];
    int r = 4 + k;
    attrset(COLOR_PAIR(COLOR_BLUE + 1));
    mvaddch(r, 0, ACS_VLINE);
    attrset(COLOR_PAIR(COLOR_BLUE + 1) | A_BOLD);
    addch('[');
    attrset(colour(e.color));
    addstr(e.name.c_str());
    attrset(COLOR_PAIR(COLOR_BLUE + 1) | A_BOLD);
    addstr("]-[");
    attrset(colour(e.color));
    addnstr(e.msg.c_str(), 72 - static_cast<int>(e.name.size()));
    attrset(COLOR_PAIR(COLOR_BLUE + 1) | A_BOLD);
    addch(']');
    attrset(COLOR_PAIR(COLOR_BLUE + 1));
    int col = getcurx(stdscr);
    hline(ACS_HLINE, 78 - col);
    mvaddch(r, 78, ACS_RTEE);
  }
  mvaddch(15, 0, ACS_LLCORNER);
  hline(ACS_HLINE, 77);
  mvaddch(15, 78, ACS_LRCORNER);
  refresh();
}

// A pop-up menu of `items` at (row, col); the key of an item's first
// letter (or of the one marked ^) picks it. Its number, 1 up.
int popup(const char* title, const std::vector<std::string>& items, int row, int col) {
  int width = static_cast<int>(std::strlen(title)) + 4;
  for (const std::string& s : items) width = std::max(width, static_cast<int>(s.size()) + 4);
  WINDOW* w = newwin(static_cast<int>(items.size()) + 2, width, row, col);
  wbkgd(w, COLOR_PAIR(COLOR_WHITE + 1));
  wattrset(w, COLOR_PAIR(COLOR_YELLOW + 1) | A_BOLD);
  box(w, 0, 0);
  mvwaddstr(w, 0, 2, title);
  for (std::size_t k = 0; k < items.size(); ++k) {
    wattrset(w, k == 0 ? (COLOR_PAIR(COLOR_CYAN + 1) | A_REVERSE) : COLOR_PAIR(COLOR_WHITE + 1));
    mvwaddstr(w, static_cast<int>(k) + 1, 2, items[k].c_str());
  }
  wrefresh(w);
  int chosen = 0;
  while (!chosen) {
    int c = getch();
    if (c == ERR) break;
    for (std::size_t k = 0; k < items.size(); ++k) {
      std::size_t hot = items[k].find('^');
      char key = static_cast<char>(hot == std::string::npos ? items[k][0] : items[k][hot + 1]);
      if ((c | 0x20) == (key | 0x20)) chosen = static_cast<int>(k) + 1;
    }
  }
  delwin(w);
  touchwin(stdscr);
  refresh();
  return chosen;
}

// The entry's prompt, each key echoed as it comes; the text typed.
std::string prompt() {
  attrset(COLOR_PAIR(COLOR_CYAN + 1));
  mvaddstr(16, 0, "Bad language and hints of bad language will not be tolerated!");
  mvaddstr(17, 0, "Wall Entries are kept in a detailed log file.");
  mvaddstr(19, 0, "Enter your words of wisdom:");
  mvaddstr(20, 4, "+");
  hline('-', 70);
  attrset(COLOR_PAIR(COLOR_BLUE + 1) | A_BOLD);
  mvaddstr(21, 0, "[K]-[");
  refresh();
  std::string text;
  attrset(COLOR_PAIR(COLOR_WHITE + 1) | A_BOLD);
  for (;;) {
    int c = getch();
    if (c == ERR || c == '\r' || c == '\n') break;
    text += static_cast<char>(c);
    addch(static_cast<chtype>(c));
    refresh();
  }
  return text;
}

}  // namespace

int main() {
  readwall();
  SCREEN* s = newterm("ansi", stdout, stdin);
  if (!s) return 1;
  set_term(s);
  raw();
  noecho();
  start_color();
  for (short c = 0; c < 8; ++c) init_pair(static_cast<short>(c + 1), c, COLOR_BLACK);
  for (;;) {
    drawwall();
    int chosen = popup("Do you wanna vandallize the wall?", {"No", "Yes", "About"}, 18, 20);
    if (chosen != 2) break;
    popup("What color do you wanna use?", {"Blue", "Gree^n", "Cyan", "Red", "Purple", "Grey", "Yellow", "White"}, 4,
          23);
    std::string text = prompt();
    g_wall.erase(g_wall.begin());
    g_wall.push_back(Entry{"`bright white`", text, "01/04/27", "K"});
  }
  erase();
  attrset(COLOR_PAIR(COLOR_CYAN + 1) | A_BOLD);
  mvaddstr(4, 24, "The Scrivelle Wall v2.3 Alpha");
  mvaddstr(5, 30, "Version Date: 9/22/97");
  mvaddstr(7, 8, "Programmed by Dax Korrin for the callers of The Leaky Capacitor");
  mvaddstr(9, 8, "Voice (555) 010-1997   Data (555) 010-2400   Netmail 1:555/1997");
  mvaddstr(11, 20, "Dax Korrin, P.O. Box 1997, Springfield");
  attrset(COLOR_PAIR(COLOR_BLUE + 1) | A_BOLD);
  mvaddstr(13, 0, "[Hit a key]:");
  refresh();
  getch();
  endwin();
  delscreen(s);
  return 0;
}
