#include "wall/ftn/steps.h"

#include "wall/ftn/seenids.h"
#include "wall/ftn/spool.h"

namespace {

bool spooltext(const std::string& journal) {
  spooled e;
  return !readspooled(journal, e) || spoolwrite(e);
}

const ChangeSteps steps = {noteid, saveids, spoolentry, spooltext};

}  // namespace

const ChangeSteps& ftnsteps() { return steps; }
