// BBS drop files: who is calling and how, from the seven formats BBSes
// write (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT, SFDOORS.DAT,
// CALLINFO.BBS, EXITINFO.BBS). The kit only reads them.
#pragma once

#include <string>

namespace odk {

struct DropInfo {
  enum class Link { Unknown, Local, Serial, Socket };

  std::string path;         // the file read
  std::string format;       // its format, as named above
  std::string name;         // the name a door shows (the alias where the format has one), at most 35 characters
  bool ansi = false;        // the caller's terminal takes ANSI
  long seconds_left = -1;   // time left for the call, -1 when the file does not say
  int node = 0;             // 0 when the file does not say
  bool node_named = false;  // the file names its caller's node (not a name every node's file has)
  Link link = Link::Unknown;
  int handle = -1;  // DOOR32.SYS: the socket or comm descriptor
  long bps = 0;     // line speed, 0 when unknown or local
};

struct DropResult {
  DropInfo info;
  std::string error;  // empty when the file was read; else what is wrong with it
};

// Reads a drop file; the format is told by the file's name, in any case.
DropResult read_dropfile(const std::string& path);

// Reads the drop file in `dir`: the first of DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF (n for `node`), DORINFO1.DEF, DORINFO.DEF, CHAIN.TXT,
// SFDOORS.DAT, CALLINFO.BBS, EXITINFO.BBS found there, in any case.
DropResult find_dropfile(const std::string& dir, int node);

// The file or folder given on the command line. With a `node` (above 0),
// a file that names another node is refused: it is another caller's.
DropResult load_dropfile(const std::string& path, int node);

}  // namespace odk
