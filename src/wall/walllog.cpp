/*
 * Turns what happens in a call into lines of the wall's log. Events go through logevent, which
 * reports a failed write on the console, while lognotice writes its own line and just returns the
 * result. logrefused counts in `refusals` and logcallend reports the excess, so logcallend belongs
 * after the call's last refusal.
 */
#include "wall/walllog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorkit/doorkit.h"
#include "wall/datafile.h"
#include "wall/shared.h"

const char* const logfile = "kvxwall.log";

namespace {

// A call logs this many refusals one by one, then only counts them (see
// logcallend).
constexpr int kLoggedRefusals = 5;
int refusals;  // refusals in this call

}  // namespace

void logevent(const char* event, const char* name, const char* color, const char* msg, const char* detail,
              const char* from, const char* mark) {
  if (!od_control.od_logfile_name[0]) return;  // no log set up (the door's own tests)
  char node[12];
  std::snprintf(node, sizeof node, "%d", od_control.od_node);
  // A mark has to stay the ninth field, so a null `from` is then written as an empty eighth.
  bool ok = mark   ? od_log_write({node, name, event, color, msg, detail, from ? from : "", mark})
            : from ? od_log_write({node, name, event, color, msg, detail, from})
                   : od_log_write({node, name, event, color, msg, detail});
  // With errno at 0, EIO stands in so that the message still names an error.
  if (!ok) console("cannot write", logfile, std::strerror(errno ? errno : EIO));
}

void logrefused(const char* name, const char* color, const char* msg, const char* word) {
  if (++refusals <= kLoggedRefusals) logevent("refused", name, color, msg, word);
}

void logcallstart() { logevent("call", od_control.user_name, "", "", od_control.user_terminal); }

void logcallend() {
  if (refusals <= kLoggedRefusals) return;
  char more[32];
  // After 8 refusals, 5 have their own lines and this gives 3.
  std::snprintf(more, sizeof more, "%d", refusals - kLoggedRefusals);
  logevent("refusals", od_control.user_name, "", "", more);
}

bool lognotice(const char* text) {
  if (!od_control.od_logfile_name[0]) return false;
  char node[12];
  std::snprintf(node, sizeof node, "%d", od_control.od_node);
  return od_log_write({node, od_control.user_name, "notice", "", text, ""});
}
