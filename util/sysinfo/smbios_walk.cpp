#include "util/sysinfo/smbios_walk.h"

#include <string.h>

namespace {

const unsigned kTypeBios = 0;
const unsigned kTypeSystem = 1;
const unsigned kTypeEndOfTable = 127;
const size_t kHeaderLength = 4;  // type, length, handle
const int kMaxStrings = 255;     // a string number is one byte

// One structure: its formatted area and the strings of its string set, in order.
struct Structure {
  const unsigned char* formatted;
  size_t length;
  const char* strings[kMaxStrings];
  int stringCount;
};

// The text a string field refers to; empty for number 0, a number beyond the strings, or a
// field that lies outside the formatted area.
const char* FieldText(const Structure& s, size_t offset) {
  if (offset >= s.length) return "";
  const unsigned number = s.formatted[offset];
  if (number == 0 || number > static_cast<unsigned>(s.stringCount)) return "";
  return s.strings[number - 1];
}

// Copies at most capacity - 1 bytes of source into target, terminates it and trims it.
void CopyTrimmed(char* target, size_t capacity, const char* source) {
  size_t n = 0;
  while (n + 1 < capacity && source[n] != '\0') {
    target[n] = source[n];
    ++n;
  }
  target[n] = '\0';
  TrimTrailingSpaces(target);
}

// Reads the string set that begins at set. Returns the first byte behind it, or null when the
// set runs past end (a string without its NUL, or no final NUL).
const unsigned char* ReadStringSet(const unsigned char* set, const unsigned char* end,
                                   Structure* s) {
  s->stringCount = 0;
  if (set >= end) return nullptr;
  if (*set == 0) {
    // No strings: the set is two NULs.
    return end - set >= 2 ? set + 2 : nullptr;
  }
  const unsigned char* p = set;
  while (p < end) {
    if (*p == 0) return p + 1;  // the empty string that ends the set
    const void* nul = memchr(p, 0, static_cast<size_t>(end - p));
    if (nul == nullptr) return nullptr;
    if (s->stringCount < kMaxStrings)
      s->strings[s->stringCount++] = reinterpret_cast<const char*>(p);
    p = static_cast<const unsigned char*>(nul) + 1;
  }
  return nullptr;
}

}  // namespace

void TrimTrailingSpaces(char* text) {
  size_t length = strlen(text);
  size_t kept = length;
  while (kept > 0 && text[kept - 1] == ' ') --kept;
  if (kept > 0) text[kept] = '\0';
}

void SmbiosWalk(const unsigned char* table, size_t size, SmbiosTexts* texts) {
  memset(texts, 0, sizeof(*texts));
  if (table == nullptr) return;

  const unsigned char* const end = table + size;
  const unsigned char* pos = table;
  bool systemSeen = false;
  Structure s;
  while (pos < end) {
    const unsigned type = pos[0];
    if (type == kTypeEndOfTable) break;
    if (end - pos < 2) break;
    s.formatted = pos;
    s.length = pos[1];
    if (s.length < kHeaderLength || s.length > static_cast<size_t>(end - pos)) break;
    const unsigned char* next = ReadStringSet(pos + s.length, end, &s);
    if (next == nullptr) break;

    if (type == kTypeBios) {
      CopyTrimmed(texts->biosVersion, sizeof(texts->biosVersion), FieldText(s, 5));
    } else if (type == kTypeSystem && !systemSeen) {
      systemSeen = true;
      CopyTrimmed(texts->manufacturer, sizeof(texts->manufacturer), FieldText(s, 4));
      CopyTrimmed(texts->serialNumber, sizeof(texts->serialNumber), FieldText(s, 7));
      CopyTrimmed(texts->productName, sizeof(texts->productName), FieldText(s, 5));
    }
    pos = next;
  }
}
