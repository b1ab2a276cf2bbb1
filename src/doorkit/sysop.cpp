#include "doorkit/sysop.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "doorkit/control.h"
#include "doorkit/kit.h"
#include "doorkit/output.h"

namespace odk {
namespace {

constexpr std::uint8_t kCtrlA = 0x01, kCtrlE = 0x05, kCtrlK = 0x0B, kCtrlR = 0x12;
constexpr long kSysopTimeStep = 5 * kMinute;  // what Ctrl-A and Ctrl-R add and take

}  // namespace

std::string status_line() {
  Kit& k = kit();
  std::string s = " ";
  s += od_control.user_name;
  if (od_control.od_node > 0) s += "  Node " + std::to_string(od_control.od_node);
  if (k.rules.deadline >= 0) {
    long left = std::max(0L, k.rules.deadline - now_ms());
    s += "  " + std::to_string((left + kMinute - 1) / kMinute) + " min left";
  }
  s += "  " + describe_short(k.terminal);
  // The sysop keys as far as the line has room: all of them, the two that
  // end the call, or none (-help lists them too).
  for (const char* keys : {"  ^E end  ^K hang up  ^A/^R +/-5 min", "  ^E end  ^K hang up"})
    if (s.size() + std::strlen(keys) <= static_cast<std::size_t>(kCols - 1)) return s + keys;
  return s;
}

void update_console() {
  Kit& k = kit();
  if (k.console.on() && !k.console.update(k.screen, status_line())) k.console.stop();
}

bool sysop_key(const Key& key, long now) {
  Kit& k = kit();
  if (key.type != KeyType::Char) return false;
  switch (key.ch) {
    case kCtrlE:  // end the call, back to the BBS
      if (k.end_code < 0) show_notice("The sysop has ended your visit. Back to the BBS...");
      k.request_end(OD_EXIT_SYSOP);
      return true;
    case kCtrlK:  // hang up
      if (k.end_code < 0) show_notice("The sysop is hanging up. Goodbye!");
      k.request_end(OD_EXIT_SYSOP, true);
      return true;
    case kCtrlA: k.rules.more_time(kSysopTimeStep, now); return true;
    case kCtrlR: k.rules.more_time(-kSysopTimeStep, now); return true;
    default: return false;
  }
}

}  // namespace odk
