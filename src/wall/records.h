// The text of the door's own record files (the journal of a change, the
// spool's entries, kvxwall.ftn): a record a line, its fields separated by
// tabs, each escaped so that nothing in a field can make a line or a field
// of its own; a sealed text ends in a line with a checksum of everything
// before it, so that one a killed process did not finish is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// A field as the records keep it: backslash, tab, CR and LF as \\ \t \r
// \n, every other control byte as \xHH; and back, strictly: false for any
// other escape, a raw control byte, or a field that does not fit in `size`
// bytes.
void escapefield(std::string& out, const char* text);
bool unescapefield(const char* text, std::size_t n, char* dst, std::size_t size);

// Appends one record of these fields to `out`.
void record(std::string& out, std::initializer_list<const char*> fields);

// One record, split into its fields (escaped still).
constexpr int kMostFields = 8;
struct Fields {
  const char* at[kMostFields];
  std::size_t len[kMostFields];
  int n;
};
Fields split(const char* line, std::size_t n);

// Field `k` of `f` unescaped into `dst`; false when there is none or it is
// not one.
bool field(const Fields& f, int k, char* dst, std::size_t size);

// Whether `f` is a record of this kind (its first field).
bool is(const Fields& f, const char* kind);

// The checksum a seal holds (64-bit FNV-1a) of `n` bytes at `p`.
std::uint64_t textsum(const char* p, std::size_t n);

// Ends `text`, which begins with the line `header`, with its checksum line.
void seal(std::string& text);

// Whether `text` is whole: it begins with the line `header` and ends with
// the right checksum line; `body` gets where that line begins.
bool sealed(const std::string& text, const char* header, std::size_t& body);

// Calls `each(fields, ctx)` for every record between the first line and
// `body` (see sealed), until it returns false; false then.
bool records(const std::string& text, std::size_t body, bool (*each)(const Fields& f, void* ctx), void* ctx);
