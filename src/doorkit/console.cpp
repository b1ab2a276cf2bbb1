/*
 * Mirrors the caller's screen on a second terminal: update() overlays the status line on a copy
 * and queues what the renderer makes of it, and finish() parks the cursor for the shell. Both need
 * start() first and do nothing without a line.
 */
#include "doorkit/console.h"

#include <algorithm>

namespace odk {
namespace {
constexpr Attr kStatusAttr = 0x70;  // black on grey
}

void Console::start(int in_fd, int out_fd, Charset charset) {
  line_ = make_fd_line(in_fd, out_fd);
  view_.set_charset(charset);
}

bool Console::update(const Screen& screen, const std::string& status) {
  if (!line_) return false;
  // While earlier bytes wait, no new frame is built; a later call sends the newest screen instead.
  if (line_->queued() == 0) {
    Screen view = screen;
    view.set_cursor(kStatusRow, 0);
    view.set_attr(kStatusAttr);
    view.put(status.data(), std::min<std::size_t>(status.size(), kCols - 1));
    while (view.col() < kCols - 1) view.put(' ');
    view.set_cursor(screen.row(), screen.col());
    view.set_attr(screen.attr());
    line_->queue(view_.update(view));
  }
  return line_->drain() >= 0;
}

void Console::finish(const Screen& screen) {
  if (!line_) return;
  line_->queue(park(screen, kStatusRow));
  line_->drain();
  line_->restore(false);
}

std::string park(const Screen& s, int last_row) {
  auto blank = [&s](int r) {
    for (int c = 0; c < kCols; ++c)
      if (s.at(r, c).ch != ' ' && s.at(r, c).ch != 0) return false;
    return true;
  };
  for (int r = kRows - 1; r > last_row; --r)
    if (!blank(r)) {
      last_row = r;
      break;
    }
  // Adding 2 gives the row below, 1-based: last_row 4 gives row 6. On the bottom row, CR LF
  // scrolls a line free.
  std::string out = "\x1b[0m\x1b[" + std::to_string(std::min(last_row + 2, kRows)) + ";1H";
  if (last_row == kRows - 1) out += "\r\n";
  return out;
}

}  // namespace odk
