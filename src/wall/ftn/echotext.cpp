#include "wall/ftn/echotext.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "doorkit/doorkit.h"
#include "wall/settings.h"
#include "wall/shared.h"

namespace {

const char* const colorkludge = "\001KVXCOLOR: ";
const char* const textkludge = "\001KVXTEXT: ";  // the message as typed, when its line is escaped
const char* const chrskludge = "\001CHRS: ";

// The colour codes the door itself writes: a remote message keeps its own
// only when it is one of these.
const char* const colorwords[] = {"`bright blue`",    "`dark blue`", "`bright green`", "`dark green`",
                                  "`bright cyan`",    "`dark cyan`", "`bright red`",   "`dark red`",
                                  "`bright magenta`", "`magenta`",   "`dark grey`",    "`bright yellow`",
                                  "`bright white`"};

}  // namespace

bool controlline(const char* line) {
  return std::strncmp(line, "AREA:", 5) == 0 || std::strncmp(line, "SEEN-BY:", 8) == 0 ||
         std::strncmp(line, "---", 3) == 0 || std::strncmp(line, " * Origin:", 10) == 0;
}

void cleanfield(char* dst, std::size_t size, const char* src, bool utf8) {
  char text[512];
  if (utf8)
    od_utf8_to_cp437(text, sizeof text, src);
  else
    copytext(text, sizeof text, src);
  std::size_t n = 0;
  for (const char* p = text; *p && n + 1 < size; ++p)
    if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) dst[n++] = *p;
  dst[n] = '\0';
}

bool inutf8(const char* text) {
  const char* k = std::strstr(text, chrskludge);
  return k && (std::strncmp(k + std::strlen(chrskludge), "UTF-8", 5) == 0 ||
               std::strncmp(k + std::strlen(chrskludge), "UTF8", 4) == 0);
}

void bodyof(const char* text, bool utf8, char* msg, std::size_t msgsize, char* color, std::size_t colorsize) {
  msg[0] = '\0';
  copytext(color, colorsize, "`bright blue`");
  bool fromkludge = false;
  for (const char* line = text; *line;) {
    const char* end = line + std::strcspn(line, "\r\n");
    std::size_t len = static_cast<std::size_t>(end - line);
    char buf[256];
    copytext(buf, len < sizeof buf ? len + 1 : sizeof buf, line);
    std::size_t kl = std::strlen(colorkludge), tl = std::strlen(textkludge);
    if (std::strncmp(buf, colorkludge, kl) == 0) {
      if (doorcolour(buf + kl)) copytext(color, colorsize, buf + kl);
    } else if (std::strncmp(buf, textkludge, tl) == 0) {
      cleanfield(msg, msgsize, buf + tl, utf8);
      fromkludge = true;
    } else if (!fromkludge && !msg[0] && buf[0] && buf[0] != '\001' && !controlline(buf)) {
      cleanfield(msg, msgsize, buf, utf8);
    }
    line = *end ? end + 1 : end;
  }
}

void entrytext(char* text, std::size_t size, const char* color, const char* msg, const char* msgid, const char* pid,
               const char* bbs, const char* address) {
  // The origin line stays within 79 characters.
  int room = 79 - static_cast<int>(std::strlen(" * Origin:  ()") + std::strlen(address));
  char origin[120];
  std::snprintf(origin, sizeof origin, " * Origin: %.*s (%s)", room > 0 ? room : 0, bbs, address);
  // A *.MSG message carries its MSGID and PID as kludge lines; a JAM base
  // keeps them in subfields. The colour is a kludge line in both (the Debian
  // tosser does not export JAM's other kludge subfields).
  char kludges[200] = "";
  if (msgid) std::snprintf(kludges, sizeof kludges, "\001MSGID: %s\r\001PID: %s\r", msgid, pid);
  // A message that looks like a control line travels escaped: its body line
  // starts with two blanks, so that no tosser or reader takes it for one,
  // and the KVXTEXT kludge carries it as typed.
  bool escape = controlline(msg);
  char exact[120] = "";
  if (escape) std::snprintf(exact, sizeof exact, "%s%s\r", textkludge, msg);
  std::snprintf(text, size, "%s%sCP437 2\r%s%s\r%s%s%s\r--- %s\r%s\r", kludges, chrskludge, colorkludge, color, exact,
                escape ? "  " : "", msg, pid, origin);
}

bool goodmsgid(const char* id) {
  const char* blank = std::strchr(id, ' ');
  std::size_t serial = blank ? std::strlen(blank + 1) : 0;
  if (!blank || blank == id || blank - id > 80 || serial < 1 || serial > 8) return false;
  for (const char* p = id; p < blank; ++p)
    if (*p <= 0x20 || *p >= 0x7F) return false;
  for (const char* p = blank + 1; *p; ++p)
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

bool fromhere(const echomsg& m, const char* address) {
  ftnaddress me, other;
  parseaddress(address, me);
  if (m.local) return true;
  if (parseaddress(m.oaddr, other) && other == me) return true;
  return parseaddress(m.msgid, other) && other == me;
}

bool doorcolour(const char* code) {
  for (const char* word : colorwords)
    if (std::strcmp(code, word) == 0) return true;
  return false;
}
