// Output into the model of the caller's screen (and, for a caller without
// ANSI, the plain text to send), the kit's own notice line, and the bytes
// that bring the caller's terminal up to date with the model.
#pragma once

#include <cstddef>
#include <string>

#include "doorkit/screen.h"

namespace odk {

// Model output: plain bytes (no colour codes), a colour change.
void put_bytes(const char* bytes, std::size_t n);
void set_colour(Attr attr);

// A line of the kit's own on the caller's row 24 (a warning), until the
// next key puts back what it covered (clear_notice).
void show_notice(const std::string& text);
void clear_notice();

// Queues what the caller's terminal lacks, once what it was sent before has
// gone: the renderer encodes the difference from what it was sent.
void encode();

}  // namespace odk
