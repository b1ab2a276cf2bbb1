// Key decoding and line input: bytes in, with the time passing between them
// (every odd byte says how many milliseconds pass before the next one); the
// terminal's answers among them, kept as reports when the first byte says
// so, go to the probe's reading of them.
#include <cstring>
#include <string>

#include "doorkit/input.h"
#include "doorkit/keys.h"
#include "doorkit/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  odk::KeyDecoder d;
  d.collect_reports(data[0] & 1);
  odk::ProbeAnswers answers;

  int maximum = data[1] % 80;
  char buf[81];
  odk::LineEditor editor(buf, maximum, 32, 178);
  long now = 0;
  std::string echo;
  for (std::size_t i = 2; i + 1 < size; i += 2) {
    d.feed(data[i], now);
    now += data[i + 1] * 4;
    d.tick(now);
    while (d.has_report()) answers.take(d.next_report());
    while (d.has_key()) {
      if (editor.feed(d.next_key(), echo)) editor = odk::LineEditor(buf, maximum, 32, 178);
      std::size_t len = std::strlen(buf);
      if (static_cast<int>(len) != editor.length() || editor.length() > maximum) __builtin_trap();
      for (std::size_t k = 0; k < len; ++k) {
        auto b = static_cast<unsigned char>(buf[k]);
        if (b < 32 || b > 178) __builtin_trap();
      }
    }
  }
  if (odk::describe(odk::decide_terminal(answers.found())).empty()) __builtin_trap();
  return 0;
}
