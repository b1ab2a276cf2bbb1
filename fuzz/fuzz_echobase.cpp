// The echo area's readers: whatever a tosser, a disk or a stranger leaves in
// a JAM base or a *.MSG folder is read without harm. The first byte picks
// the kind (even: JAM, odd: *.MSG). JAM: two little-endian u16 lengths, of
// the .jhr and the .jdx, then the .jhr, the .jdx and the .jdt. *.MSG: files
// 2.msg, 3.msg, ... separated by the bytes FF FE.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "scratch.h"
#include "wall/ftn/echobase.h"

namespace {
bool check(const echomsg& m, void*) {
  for (const char* field : {m.from, m.to, m.subject, m.msgid, m.oaddr, m.date})
    if (std::strlen(field) >= 101) __builtin_trap();
  if (std::strlen(m.text) >= sizeof m.text) __builtin_trap();
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::string& dir = scratch_dir();
  const char* why = nullptr;
  if (data[0] % 2 == 0) {
    std::size_t jhr = data[1] | (data[2] << 8), jdx = data[3] | (data[4] << 8);
    const std::uint8_t* p = data + 5;
    std::size_t left = size - 5;
    jhr = jhr < left ? jhr : left;
    jdx = jdx < left - jhr ? jdx : left - jhr;
    write_file(dir + "/base.jhr", p, jhr);
    write_file(dir + "/base.jdx", p + jhr, jdx);
    write_file(dir + "/base.jdt", p + jhr + jdx, left - jhr - jdx);
    readmessages(BaseKind::Jam, (dir + "/base").c_str(), 0, check, nullptr, &why);
  } else {
    std::string area = dir + "/area";
    std::error_code ec;
    std::filesystem::remove_all(area, ec);
    if (!std::filesystem::create_directory(area, ec)) return 0;
    int n = 2;
    std::size_t start = 1;
    for (std::size_t k = 1; k <= size; ++k) {
      if (k == size || (k + 1 < size && data[k] == 0xFF && data[k + 1] == 0xFE)) {
        write_file(area + "/" + std::to_string(n++) + ".msg", data + start, k - start);
        start = k + 2;
        ++k;
      }
    }
    readmessages(BaseKind::Msg, area.c_str(), 0, check, nullptr, &why);
  }
  return 0;
}
