/*
 * Hands out one constant table of the functions a change's steps call.
 */
#include "wall/ftn/steps.h"

#include "wall/ftn/seenids.h"
#include "wall/ftn/spool.h"

namespace {

const ChangeSteps steps = {noteid, saveids, spoolchange};

}  // namespace

const ChangeSteps& ftnsteps() { return steps; }
