/*
 * Keeps the one record of the call, made when kit() is first asked for it, and the globals signals
 * arrive through.
 */
#include "doorkit/kit.h"

#include "doorkit/control.h"
#include "doorkit/notices.h"

od_control_t od_control;

namespace odk {
namespace {

Kit* g_kit = nullptr;

}  // namespace

volatile std::sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};

Kit& kit() {
  if (!g_kit) g_kit = new Kit();
  return *g_kit;
}

void reset_kit() {
  delete g_kit;
  g_kit = nullptr;
  g_signal = 0;
  reset_notices();
}

}  // namespace odk
