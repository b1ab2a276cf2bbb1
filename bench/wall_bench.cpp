// The wall file's costs: loading the wall, adding an entry, and the entries
// added per second by several processes contending for one wall, as the
// nodes of a busy BBS do. Runs in a temporary folder of its own.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "wallfile.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double adds_per_second(int processes, int adds_each) {
  int start[2];
  if (pipe(start) != 0) return 0;
  for (int p = 0; p < processes; ++p) {
    if (fork() == 0) {
      close(start[1]);
      char c;
      while (read(start[0], &c, 1) > 0) {
      }
      for (int n = 0; n < adds_each; ++n) addentry("`bright green`", "contending", "12/22/26", "Node");
      _exit(0);
    }
  }
  close(start[0]);
  auto t = std::chrono::steady_clock::now();
  close(start[1]);
  while (wait(nullptr) > 0) {
  }
  return processes * adds_each / seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kvxwall-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  if (chdir(dir.c_str()) != 0) return 1;
  int scale = argc > 1 ? std::atoi(argv[1]) : 1;

  // The door's console notices (the wall being created) are not figures.
  FILE* out = fdopen(dup(STDOUT_FILENO), "w");
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, STDOUT_FILENO);
  kvxwall wall[kWallEntries];
  loadwall(wall);

  const int loads = 2000 * scale;
  auto t = std::chrono::steady_clock::now();
  for (int n = 0; n < loads; ++n) loadwall(wall);
  std::fprintf(out, "%-40s %10.1f us\n", "load the wall", seconds_since(t) / loads * 1e6);

  const int adds = 200 * scale;
  t = std::chrono::steady_clock::now();
  for (int n = 0; n < adds; ++n) addentry("`dark blue`", "benchmark entry", "12/22/26", "Bench");
  std::fprintf(out, "%-40s %10.1f us\n", "add an entry (lock, write, fsync, rename)",
               seconds_since(t) / adds * 1e6);

  for (int p : {1, 4, 16})
    std::fprintf(out, "adds per second, %2d contending processes %10.0f\n", p,
                 adds_per_second(p, 400 * scale / p));

  std::fflush(out);
  fs::remove_all(dir);
  return 0;
}
