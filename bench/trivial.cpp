// The yardstick for start-up time: a C++ program that does what the door
// does before its first screen and nothing else: standard input in raw mode
// when it is a terminal, then the same first screen (read from the file it
// is given, as the door drew it) in one write.
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  termios saved{};
  bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::string screen = "hello";
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    screen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ssize_t wrote = write(STDOUT_FILENO, screen.data(), screen.size());
  if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return wrote == static_cast<ssize_t>(screen.size()) ? 0 : 1;
}
