// The caller on a serial line: raw 8N1 with RTS/CTS flow control; the
// modem's carrier matters, so a hang-up reads as the end of the line.
#pragma once

#include <memory>
#include <string>

#include "doorkit/line.h"

namespace odk {

// Opens a serial line raw, 8N1, RTS/CTS, at `bps` (0: as it is set). Null
// with `error` set when it cannot.
std::unique_ptr<Line> open_serial(const std::string& device, long bps, std::string& error);

// Uses a descriptor already open on a serial line, as DOOR32.SYS hands it.
std::unique_ptr<Line> make_serial_line(int fd, long bps, std::string& error);

}  // namespace odk
