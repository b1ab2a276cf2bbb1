// The shared wall's steps of a change of the wall: the MSGIDs an import
// took go into kvxwall.ids, an add's entry into the spool. Every change is
// made with them (a local wall's has none of these steps to make).
#pragma once

#include "wall/journal.h"

const ChangeSteps& ftnsteps();
