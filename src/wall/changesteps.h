// The steps of a change that the shared wall makes itself, handed to the
// journal (journal.h) so that it knows them only as steps.
#pragma once

#include <string>

// What the shared wall does with the steps of a change that are its own
// (the MSGIDs an import took, the entry an add posts): the journal carries
// them and makes them through these, knowing nothing of how (see
// wall/ftn/steps.h).
struct ChangeSteps {
  void (*note)(const char* msgid);           // a MSGID taken in, to be kept
  bool (*keep)();                            // the MSGIDs noted, flushed to disk
  bool (*spool)(const std::string& change);  // an add's entry into the spool, flushed (kept if there already)
};
