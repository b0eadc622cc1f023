/*
 * Finds drive paths in free text by looking at single characters, without asking the file system
 * whether anything exists. The command scan tests each position where a path may begin, skips a
 * namespace prefix and passes every candidate ending through one helper, which trims, bounds and
 * copies it for the visitor. The other functions edit the caller's buffer in place and only ever
 * shorten it. Prefix removal has to come before the cut to a folder, which accepts no prefixed
 * path.
 */
#include "setup/command_text.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The length of the namespace prefix ("\\?\" or "\??\") that text starts with before a drive,
// else 0.
int NamespacePrefixChars(const wchar_t* text) {
  if (text[0] != L'\\' || (text[1] != L'\\' && text[1] != L'?') || text[2] != L'?' ||
      text[3] != L'\\') {
    return 0;
  }
  return 4;
}

// True when text starts with a drive, a colon and a separator.
bool StartsWithDrive(const wchar_t* text) {
  // Setting bit 0x20 turns 'D' (0x44) into 'd' (0x64); no character but an ASCII letter lands in a
  // to z this way.
  const wchar_t letter = static_cast<wchar_t>(text[0] | 0x20);
  return letter >= L'a' && letter <= L'z' && text[1] == L':' && IsSeparator(text[2]);
}

// Hands visitor the chars characters at start, less blanks at their end; true when it stopped.
bool VisitPart(const wchar_t* start, int chars, CommandPathVisitor& visitor) {
  while (chars > 0 && IsBlank(start[chars - 1])) --chars;
  // Three characters are only a root such as "D:\"; at most 1,023 leave room for the terminator.
  if (chars <= 3 || chars >= kCommandPathChars) return false;
  wchar_t path[kCommandPathChars];
  lstrcpynW(path, start, chars + 1);
  return visitor.Visit(path);
}

}  // namespace

bool VisitCommandPaths(const wchar_t* command, CommandPathVisitor& visitor) {
  for (int i = 0; command[i] != L'\0'; ++i) {
    const wchar_t before = i > 0 ? command[i - 1] : L' ';
    const bool quoted = before == L'"';
    if (!IsBlank(before) && !quoted && before != L'=' && before != L',' && before != L'(') continue;
    const int prefix = NamespacePrefixChars(command + i);
    const wchar_t* start = command + i + prefix;
    if (!StartsWithDrive(start)) continue;
    int end = 0;
    if (quoted) {
      while (start[end] != L'\0' && start[end] != L'"') ++end;
      if (VisitPart(start, end, visitor)) return true;
      continue;
    }
    // `C:\a b\c.exe /x` gives "C:\a", "C:\a b\c.exe" and "C:\a b\c.exe /x", so a visitor must
    // expect candidates that name nothing.
    for (; start[end] != L'\0'; ++end) {
      if ((IsBlank(start[end]) || start[end] == L',') && VisitPart(start, end, visitor))
        return true;
    }
    if (VisitPart(start, end, visitor)) return true;
  }
  return false;
}

void TrimQuotesAndBlanks(wchar_t* text) {
  int start = 0;
  int end = lstrlenW(text);
  for (int pass = 0; pass < 2; ++pass) {
    while (start < end && IsBlank(text[start])) ++start;
    while (end > start && IsBlank(text[end - 1])) --end;
    // Needing two characters keeps a lone quote from counting as both ends. The second pass only
    // trims blanks, so an inner pair of quotes stays.
    if (pass == 0 && end - start >= 2 && text[start] == L'"' && text[end - 1] == L'"') {
      ++start;
      --end;
    } else {
      break;
    }
  }
  int i = 0;
  for (; start + i < end; ++i) text[i] = text[start + i];
  text[i] = L'\0';
}

bool ReadAsDrivePath(wchar_t* path) {
  const int prefix = NamespacePrefixChars(path);
  if (!StartsWithDrive(path + prefix)) return false;
  if (prefix > 0) {
    int i = 0;
    for (; path[prefix + i] != L'\0'; ++i) path[i] = path[prefix + i];
    path[i] = L'\0';
  }
  return true;
}

bool CutToFolder(wchar_t* path) {
  if (!StartsWithDrive(path)) return false;
  int last = -1;
  for (int i = 3; path[i] != L'\0'; ++i)
    if (IsSeparator(path[i])) last = i;
  if (path[3] == L'\0') return false;  // a drive root lies in no folder
  // A backslash at the end counts as the last separator: "D:\a\" becomes "D:\a", the folder
  // itself.
  path[last > 2 ? last : 3] = L'\0';
  return true;
}
