// Names of files and folders compared as the file system compares them: letter case aside, by
// the system's own case table, character by character (no linguistic rule can make two
// different names equal).
#pragma once

#include <windows.h>

namespace tw {

// Below 0, 0 or above 0 as a sorts before, equal to or after b; the order is stable but has no
// meaning beyond that.
int CompareFileNames(const wchar_t* a, int aChars, const wchar_t* b, int bChars);
inline bool SameFileName(const wchar_t* a, const wchar_t* b) {
  return CompareFileNames(a, lstrlenW(a), b, lstrlenW(b)) == 0;
}

}  // namespace tw
