#include "wall/words.h"

#include <algorithm>
#include <cstring>

#include "wall/datafile.h"
#include "wall/fieldtext.h"
#include "wall/shared.h"

char cuss[kWordSlots][kWordSize];
int kuss;

namespace {

const char* const wordfile = "kvxwall.cus";

constexpr int kWorkSize = 72;

const char* const defaultwords[] = {
    "fuck", "shit",  "cunt",  "bitch", "bastard", "asshole", "dick",
    "cock", "pussy", "whore", "slut",  "piss",    " ass",    " hell",
};

constexpr int kDefaultWords = 14;

void writedefaultwords(const void*) {
  for (i = 0; i < kDefaultWords; i++) putline(defaultwords[i]);
  for (i = kDefaultWords; i < kWordSlots; i++) putline("none");
}

bool blank(const char* word) {
  for (; *word; ++word)
    if (*word != ' ' && *word != '\t') return false;
  return true;
}

}  // namespace

void loadcuss() {
  DataFile got = openorcreate(wordfile, "\nCREATING [KVXWALL.CUS]", writedefaultwords, false);
  if (got != DataFile::Read) {
    // There but not readable: the default list, held in memory, refuses
    // rather than no list at all. The file is left as it is.
    kuss = kDefaultWords;
    for (i = 0; i < kWordSlots; i++) copytext(cuss[i], kWordSize, i < kDefaultWords ? defaultwords[i] : "");
    return;
  }
  kuss = kWordSlots;
  for (i = 0; i < kWordSlots; i++) {
    getfield(cuss[i], kWordSize);
    if (std::strstr(cuss[i], "none")) {
      kuss = i;
      break;
    }
  }
  ifile.str("");
}

namespace {

// The rule on one form of the message: the first active word found, or null.
// The message is searched lower-cased, with a blank before it as well as the
// blanks that fill it out to 72 characters, so that a word listed with a
// leading blank (" ass") is found at the very start too, as it is found at
// the end by a word with a trailing one.
//
// Only as much of the filling is searched as a word can reach into: a match
// that lies wholly in it would be a word of blanks alone, which never
// matches, so a word of L characters needs at most L - 1 of it.
const char* cussin(const char* msg, int longest) {
  char work[1 + kWorkSize + 1];
  work[0] = ' ';
  int n = 0;
  for (; n < kWorkSize && msg[n]; n++) {
    char c = msg[n];
    work[1 + n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  int end = std::min(kWorkSize, n + std::max(longest - 1, 0));
  for (; n < end; n++) work[1 + n] = ' ';
  work[1 + end] = '\0';
  for (i = 0; i < kuss; i++) {
    if (blank(cuss[i])) continue;  // an empty word would refuse every message
    if (std::strstr(work, cuss[i])) return cuss[i];
  }
  return nullptr;
}

}  // namespace

// The message as stored and as it shows: colour codes taken out, a banned
// word split by an empty code ("f``uck") is still found.
const char* cussword(const char* msg) {
  char shown[kWorkSize + 1];
  fieldtext(shown, sizeof shown, msg, kWorkSize, false);
  int longest = 0;  // the longest word: how far into the filling a match can reach
  for (i = 0; i < kuss; i++) longest = std::max(longest, static_cast<int>(std::strlen(cuss[i])));
  const char* word = cussin(msg, longest);
  if (word) return word;
  // A message without codes shows as it is stored: searched once.
  std::size_t n = std::strlen(shown);
  if (std::strncmp(shown, msg, kWorkSize) == 0 && n == std::min(std::strlen(msg), static_cast<std::size_t>(kWorkSize)))
    return nullptr;
  return cussin(shown, longest);
}

bool cussing(const char* msg) { return cussword(msg) != nullptr; }
