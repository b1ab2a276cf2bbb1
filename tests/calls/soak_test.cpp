// A busy multi-node BBS: many door processes on one wall at once, writers
// and readers, each driven over a socket pair as its caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "call.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriters = 32;
constexpr int kAddsEach = 4;
constexpr int kReaders = 4;
constexpr int kReadsEach = 6;
const char* const kMenu = "Do you wanna vandallize the wall?";

// The messages of the wall's entry rows, oldest first, leaving out the
// default entries.
std::vector<std::string> window(const Vt& vt) {
  std::vector<std::string> w;
  for (int r = 4; r <= 14; ++r) {
    std::string row = vt.row(r);
    std::size_t open = row.find("]-[");
    std::size_t close = row.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close <= open + 3) continue;
    std::string msg = row.substr(open + 3, close - open - 3);
    if (msg[0] == 'P') w.push_back(msg);
  }
  return w;
}

std::string add_name(int writer, int k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "P%02d add %d", writer, k);
  return buf;
}

struct Observed {
  std::mutex lock;
  std::vector<std::vector<std::string>> windows;                                // every wall a caller saw
  std::map<std::string, std::pair<Clock::time_point, Clock::time_point>> span;  // add: Enter sent, redraw seen
  std::vector<std::string> failures;
  void fail(const std::string& why) {
    std::lock_guard<std::mutex> g(lock);
    failures.push_back(why);
  }
};

std::vector<std::string> wall_file_messages(const std::string& file, bool& whole) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  whole = true;
  while (start < file.size()) {
    std::size_t end = file.find("\r\n", start);
    if (end == std::string::npos) {
      whole = false;
      break;
    }
    lines.push_back(file.substr(start, end - start));
    start = end + 2;
  }
  if (lines.size() != 44) whole = false;
  std::vector<std::string> msgs;
  for (std::size_t r = 0; r + 3 < lines.size(); r += 4) {
    if (lines[r].empty() || lines[r][0] != '`' || lines[r + 2].empty() || lines[r + 3].empty()) whole = false;
    if (!lines[r + 1].empty() && lines[r + 1][0] == 'P') msgs.push_back(lines[r + 1]);
  }
  return msgs;
}

TEST(Soak, ManyNodesWritingAndReadingOneWall) {
  TempDir dir;
  Observed seen;
  std::vector<std::unique_ptr<Call>> calls;
  // Every door process starts from this thread: forking from many threads at
  // once is not safe.
  for (int n = 0; n < kWriters + kReaders; ++n) {
    std::string name = (n < kWriters ? "W" : "R") + std::to_string(n);
    calls.push_back(std::make_unique<Call>(stdio_call(dir, {"-stdio", "-name", name})));
  }

  // Meanwhile the file itself, read raw, is a whole wall every time.
  std::atomic<bool> done{false};
  std::atomic<int> partial{0}, raw_reads{0};
  std::thread raw_reader([&] {
    while (!done) {
      if (dir.exists("kvxwall.dat")) {
        bool whole = false;
        wall_file_messages(dir.read("kvxwall.dat"), whole);
        if (!whole) ++partial;
        ++raw_reads;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  auto deadline = Clock::now() + std::chrono::seconds(90);
  std::vector<std::thread> drivers;
  drivers.reserve(kWriters + kReaders);
  for (int n = 0; n < kWriters + kReaders; ++n) {
    drivers.emplace_back([&, n] {
      Call& call = *calls[static_cast<std::size_t>(n)];
      auto left = [&] {
        return static_cast<int>(
            std::max<long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
      };
      auto step = [&](const std::string& keys, const char* expect) {
        if (!keys.empty()) call.type(keys);
        if (!call.wait_for(expect, left())) {
          seen.fail("caller " + std::to_string(n) + " never saw '" + expect + "'");
          return false;
        }
        return true;
      };
      if (!step("", kMenu)) return;
      if (n < kWriters) {
        for (int k = 0; k < kAddsEach; ++k) {
          if (!step("y", "What color do you wanna use?") || !step("w", "Enter your words of wisdom:")) return;
          std::string msg = add_name(n, k);
          auto sent = Clock::now();
          if (!step(msg + "\r", kMenu)) return;
          auto shown = Clock::now();
          std::lock_guard<std::mutex> g(seen.lock);
          seen.span[msg] = {sent, shown};
          seen.windows.push_back(window(call.screen()));
        }
      } else {
        for (int k = 0; k < kReadsEach; ++k) {  // About and back: every pass reloads the wall
          if (!step("a", "[Hit a key]:") || !step(" ", kMenu)) return;
          std::lock_guard<std::mutex> g(seen.lock);
          seen.windows.push_back(window(call.screen()));
        }
      }
      if (!step("n", "[Hit a key]:")) return;
      call.type(" ");
      int code = call.wait_exit(left());
      if (code != 0) seen.fail("caller " + std::to_string(n) + " ended with " + std::to_string(code));
    });
  }
  for (std::thread& t : drivers) t.join();
  done = true;
  raw_reader.join();

  for (const std::string& f : seen.failures) ADD_FAILURE() << f;
  ASSERT_TRUE(seen.failures.empty());
  EXPECT_EQ(seen.span.size(), static_cast<std::size_t>(kWriters * kAddsEach)) << "every add completed";
  EXPECT_EQ(partial.load(), 0) << "of " << raw_reads.load() << " raw reads";

  // Every wall any caller saw is a stretch of one sequence of adds: no entry
  // is ever followed by two different ones (which a lost update would show).
  std::map<std::string, std::string> next;
  for (const auto& w : seen.windows)
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      auto it = next.emplace(w[i], w[i + 1]).first;
      EXPECT_EQ(it->second, w[i + 1]) << "after " << w[i];
    }

  // The file holds the newest eleven adds, in their order: no add missing
  // from it began after one in it had finished, and none in it began after
  // a later one in it had finished.
  bool whole = false;
  std::vector<std::string> final_wall = wall_file_messages(dir.read("kvxwall.dat"), whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(final_wall.size(), 11u);
  std::set<std::string> in_file(final_wall.begin(), final_wall.end());
  EXPECT_EQ(in_file.size(), 11u) << "each add once";
  for (const std::string& f : final_wall) {
    ASSERT_TRUE(seen.span.count(f)) << f;
    for (const auto& [g, span] : seen.span) {
      if (in_file.count(g)) continue;
      EXPECT_FALSE(span.first > seen.span[f].second) << g << " is newer than " << f;
    }
  }
  for (std::size_t i = 0; i + 1 < final_wall.size(); ++i)
    for (std::size_t j = i + 1; j < final_wall.size(); ++j)
      EXPECT_FALSE(seen.span[final_wall[i]].first > seen.span[final_wall[j]].second)
          << final_wall[i] << " stands before " << final_wall[j];
}

}  // namespace
