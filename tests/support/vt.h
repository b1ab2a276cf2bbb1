// A real terminal emulator (libvterm) that tests read the caller's screen
// from: cells as CP437 bytes with PC attributes, and the cursor.
#pragma once

#include <cstdint>
#include <string>

struct VTerm;
struct VTermScreen;

class Vt {
 public:
  explicit Vt(int rows = 25, int cols = 80);
  ~Vt();
  Vt(const Vt&) = delete;
  Vt& operator=(const Vt&) = delete;

  // Feeds bytes as a UTF-8 terminal receives them.
  void feed(const std::string& bytes);
  // Feeds bytes from a CP437 terminal line: high bytes are shown as their
  // CP437 glyphs.
  void feed_cp437(const std::string& bytes);

  // The cell's character as a CP437 byte ('?' when CP437 has none; a blank
  // for an empty cell) and its PC attribute.
  std::uint8_t ch(int row, int col) const;
  std::uint8_t attr(int row, int col) const;
  // A row as CP437 bytes, trailing blanks removed.
  std::string row(int r) const;
  // Whether any row holds `text` (CP437 bytes).
  bool shows(const std::string& text) const;
  // The whole screen, for failure messages.
  std::string dump() const;

  // What the terminal has answered to the queries it was fed (cursor
  // position, device attributes), taken once.
  std::string take_answers();

  int cursor_row() const;
  int cursor_col() const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  std::string answers_;
  int rows_, cols_;
};
