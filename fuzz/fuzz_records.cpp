// The door's own record files (the journal of a change, a spool entry):
// whatever a crash or another hand leaves in one is read without harm. A
// field either comes back whole within its buffer or is refused, and any
// text escaped comes back as it was.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "wall/ftn/spool.h"
#include "wall/records.h"

namespace {

bool each(const Fields& f, void*) {
  char small[8], big[300];
  for (int k = 0; k < f.n; ++k) {
    if (field(f, k, small, sizeof small) && std::strlen(small) >= sizeof small) __builtin_trap();
    if (field(f, k, big, sizeof big) && std::strlen(big) >= sizeof big) __builtin_trap();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t body = 0;
  if (sealed(text, "kvxwall.jnl 1", body)) records(text, body, each, nullptr);
  spooled e;
  if (readspooled(text, e) && (std::strlen(e.msgid) >= sizeof e.msgid || std::strlen(e.name) >= sizeof e.name))
    __builtin_trap();
  // Any text without a NUL, escaped, comes back exactly.
  std::string plain = text.substr(0, std::min(text.find('\0'), std::size_t{200}));
  std::string out;
  escapefield(out, plain.c_str());
  static char back[256];
  if (!unescapefield(out.data(), out.size(), back, sizeof back) || plain != back) __builtin_trap();
  return 0;
}
