// The exported web page in a real browser: headless Chromium's screenshot
// of it beside ansilove's drawing of the ANSI file, cell by cell, at a
// desktop's width and at a phone's.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "call.h"

namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator<(const Rgb& o) const { return r != o.r ? r < o.r : g != o.g ? g < o.g : b < o.b; }
};

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgb at(int x, int y) const {
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

bool load_png(const std::string& path, Image& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.rgb.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

// The sixteen colours of the PC's text screen, as both drawings use them.
const Rgb kPalette[16] = {{0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
                          {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
                          {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

// The colour of the palette a pixel is, when it is one (a glyph's pixel
// the font covers whole); -1 for anything between.
int palette_index(Rgb p) {
  for (int k = 0; k < 16; ++k)
    if (std::abs(p.r - kPalette[k].r) <= 6 && std::abs(p.g - kPalette[k].g) <= 6 && std::abs(p.b - kPalette[k].b) <= 6)
      return k;
  return -1;
}

// The colour a region shows besides black: the palette colour most of its
// whole pixels have, or -1 (a blank).
int shown_colour(const Image& img, int x0, int y0, int x1, int y1) {
  int count[16] = {};
  for (int y = std::max(y0, 0); y < std::min(y1, img.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, img.width); ++x) {
      int k = palette_index(img.at(x, y));
      if (k > 0) ++count[k];
    }
  int best = -1;
  for (int k = 1; k < 16; ++k)
    if (count[k] >= 2 && (best < 0 || count[k] > count[best])) best = k;
  return best;
}

std::string browser() {
  if (const char* set = std::getenv("KVX_CHROMIUM"); set && *set) return set;
  for (const char* name : {"chromium", "chromium-browser"}) {
    std::string found;
    if (const char* path = std::getenv("PATH")) {
      std::string p = path;
      for (std::size_t at = 0; at <= p.size();) {
        std::size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        std::string candidate = p.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
      }
    }
  }
  return "";
}

// Headless Chromium's screenshot of `page` in a window `width` CSS pixels
// wide, at twice the pixels (so that most strokes of a glyph are whole).
bool screenshot(const TempDir& dir, const std::string& chromium, const std::string& page, int width,
                const std::string& png) {
  std::string cmd = "'" + chromium +
                    "' --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                    " --disable-component-update --disable-sync --hide-scrollbars --force-device-scale-factor=2"
                    " --user-data-dir='" +
                    dir.file("profile") + "' --window-size=" + std::to_string(width) + ",700 --screenshot='" + png +
                    "' 'file://" + page + "' >'" + dir.file("chromium.log") + "' 2>&1";
  if (geteuid() == 0) cmd.insert(cmd.find(" --headless"), " --no-sandbox");  // Chromium will not start as root without
  return std::system(cmd.c_str()) == 0;
}

// The box the page's black block covers on the white page.
struct Box {
  int x0 = -1, y0 = -1, x1 = -1, y1 = -1;  // x1, y1 past the last
};
Box black_block(const Image& img) {
  Box b;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      Rgb p = img.at(x, y);
      if (p.r > 16 || p.g > 16 || p.b > 16) continue;
      if (b.x0 < 0 || x < b.x0) b.x0 = x;
      if (b.y0 < 0) b.y0 = y;
      b.x1 = std::max(b.x1, x + 1);
      b.y1 = y + 1;
    }
  return b;
}

// The centre of the frame's line of row `r` (0-based: 0 top, 15 bottom):
// the scan line, inside the block, with the most dark blue pixels.
int frame_line(const Image& img, const Box& block, int from, int to) {
  int best = -1, most = 0;
  for (int y = from; y < to; ++y) {
    int n = 0;
    for (int x = block.x0; x < block.x1; ++x) n += palette_index(img.at(x, y)) == 1;
    if (n > most) {
      most = n;
      best = y;
    }
  }
  return best;
}

// The frame's left and right lines: the columns with the most dark blue
// pixels between the top and the bottom lines, in each half of the block.
int frame_column(const Image& img, int from, int to, int top, int bottom) {
  int best = -1, most = 0;
  for (int x = from; x < to; ++x) {
    int n = 0;
    for (int y = top; y < bottom; ++y) n += palette_index(img.at(x, y)) == 1;
    if (n > most) {
      most = n;
      best = x;
    }
  }
  return best;
}

TEST(WebPage, ShowsEveryCellInTheColoursOfTheAnsiFile) {
  std::string chromium = browser();
  if (chromium.empty()) GTEST_SKIP() << "needs Chromium (Debian's chromium, or KVX_CHROMIUM)";
  if (std::system("command -v ansilove >/dev/null") != 0) GTEST_SKIP() << "needs ansilove";
  TempDir dir;
  dir.write("kvxwall.ini", "[export]\nansi = " + dir.file("wall.ans") + "\nhtml = " + dir.file("wall.html") + "\n");
  ASSERT_EQ(chmod(dir.file("kvxwall.ini").c_str(), 0644), 0);
  const char* const kColours[] = {"`dark blue`", "`bright blue`",    "`dark green`",   "`bright green`",
                                  "`dark cyan`", "`bright cyan`",    "`dark red`",     "`bright red`",
                                  "`magenta`",   "`bright magenta`", "`bright yellow`"};
  const char* const kTexts[] = {"plain words of wisdom",
                                "<b>not bold</b> & \"quoted\"",
                                "caf\x82 na\x8bve \xabpi\xbb",
                                "MiXeD 0123456789 !?#$%*()",
                                "|07 @USER@ ~#MC",
                                "Tom's 2400 baud, 1997"};
  std::string wall;
  for (int k = 0; k < 11; ++k)
    wall += std::string(kColours[k]) + "\r\n" + kTexts[k % 6] + "\r\n12/22/26\r\nWriter " + std::to_string(k) + "\r\n";
  dir.write("kvxwall.dat", wall);
  CallSetup s;
  s.stdio = CallSetup::Stdio::Pipes;
  s.args = {"-export"};
  s.cwd = dir.path();
  {
    Call call(s);
    ASSERT_EQ(call.wait_exit(), 0) << call.errors();
  }

  // ansilove: 8 by 16 pixels a cell, 80 columns.
  ASSERT_EQ(
      std::system(("ansilove -q -o '" + dir.file("ans.png") + "' '" + dir.file("wall.ans") + "' >/dev/null").c_str()),
      0);
  Image ans;
  ASSERT_TRUE(load_png(dir.file("ans.png"), ans));
  ASSERT_GE(ans.height, 16 * 16);

  ASSERT_TRUE(screenshot(dir, chromium, dir.file("wall.html"), 1000, dir.file("page.png"))) << dir.read("chromium.log");
  Image page;
  ASSERT_TRUE(load_png(dir.file("page.png"), page));
  Box block = black_block(page);
  ASSERT_GT(block.x1 - block.x0, 400) << "no wall on the page";

  // The grid, from the frame itself: its top and bottom lines, its left
  // and right borders (columns 1 and 79).
  int half = (block.y1 - block.y0) / 2, middle = (block.x0 + block.x1) / 2;
  int top = frame_line(page, block, block.y0, block.y0 + half / 4);
  int bottom = frame_line(page, block, block.y1 - half / 4, block.y1);
  int left = frame_column(page, block.x0, middle, top, bottom);
  int right = frame_column(page, middle, block.x1, top, bottom);
  ASSERT_TRUE(top > 0 && bottom > top && left > 0 && right > left)
      << top << " " << bottom << " " << left << " " << right;
  double cw = (right - left) / 78.0, rh = (bottom - top) / 15.0;

  int differ = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 80; ++c) {
      int want = shown_colour(ans, c * 8, r * 16, c * 8 + 8, r * 16 + 16);
      int x = static_cast<int>(left + c * cw), y = static_cast<int>(top + r * rh);
      int dx = static_cast<int>(cw * 0.35), dy = static_cast<int>(rh * 0.4);
      int got = shown_colour(page, x - dx, y - dy, x + dx + 1, y + dy + 1);
      if (got != want && ++differ <= 10)
        ADD_FAILURE() << "row " << r + 1 << ", column " << c + 1 << ": the page shows " << got << ", the ANSI file "
                      << want;
    }
  EXPECT_EQ(differ, 0);

  // The frame unbroken: its top, separator and bottom lines are dark blue
  // from the left border to the right one.
  for (int r : {0, 3, 15}) {
    int y = frame_line(page, block, static_cast<int>(top + r * rh - rh / 2), static_cast<int>(top + r * rh + rh / 2));
    int gaps = 0;
    for (int x = left; x <= right; ++x) gaps += page.at(x, y).b < 0x55;
    EXPECT_EQ(gaps, 0) << "frame line of row " << r + 1;
  }

  // At a phone's width the rows are not wrapped: the block is as high as
  // on a desktop, and runs on past the window's edge.
  ASSERT_TRUE(screenshot(dir, chromium, dir.file("wall.html"), 390, dir.file("phone.png"))) << dir.read("chromium.log");
  Image phone;
  ASSERT_TRUE(load_png(dir.file("phone.png"), phone));
  Box narrow = black_block(phone);
  EXPECT_LE(std::abs((narrow.y1 - narrow.y0) - (block.y1 - block.y0)), 2) << "a row wrapped";
  EXPECT_EQ(narrow.x1, phone.width) << "the wall is cut to the window";
}

}  // namespace
