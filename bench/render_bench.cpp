// CPU cost of the kit's hot paths: a flush of a full screen (with and
// without REP), an identical redraw, and decoding typed bytes into keys.
#include <benchmark/benchmark.h>

#include "doorkit/keys.h"
#include "doorkit/render.h"
#include "doorkit/screen.h"

namespace {

odk::Screen busy_screen() {
  odk::Screen s;
  for (int r = 0; r < 24; ++r) {
    s.set_cursor(r, 0);
    s.set_attr(static_cast<odk::Attr>(1 + r % 15));
    for (int c = 0; c < 79; ++c) s.put(static_cast<std::uint8_t>(c % 3 ? 'a' + (r + c) % 26 : 0xC4));
  }
  return s;
}

void BM_FullScreenFromClear(benchmark::State& state) {
  odk::Screen s = busy_screen();
  for (auto _ : state) {
    odk::Renderer r;
    benchmark::DoNotOptimize(r.update(s));
  }
}
BENCHMARK(BM_FullScreenFromClear);

// The same for a terminal with REP, in UTF-8: every run of one character
// is weighed for it.
void BM_FullScreenFromClearWithRep(benchmark::State& state) {
  odk::Screen s = busy_screen();
  for (auto _ : state) {
    odk::Renderer r(odk::Charset::Utf8);
    r.set_repeat(odk::Repeat::Any);
    benchmark::DoNotOptimize(r.update(s));
  }
}
BENCHMARK(BM_FullScreenFromClearWithRep);

void BM_IdenticalRedraw(benchmark::State& state) {
  odk::Screen s = busy_screen();
  odk::Renderer r;
  r.update(s);
  for (auto _ : state) benchmark::DoNotOptimize(r.update(s));
}
BENCHMARK(BM_IdenticalRedraw);

void BM_DecodeTypedBytes(benchmark::State& state) {
  const std::string typed = "Hello there, wall!\x1b[D\x1b[C\x7f\r\n";
  odk::KeyDecoder d;
  long now = 0;
  for (auto _ : state) {
    for (unsigned char b : typed) d.feed(b, ++now);
    while (d.has_key()) benchmark::DoNotOptimize(d.next_key());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * typed.size()));
}
BENCHMARK(BM_DecodeTypedBytes);

}  // namespace

BENCHMARK_MAIN();
