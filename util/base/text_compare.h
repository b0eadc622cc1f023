// Texts that are not file names (option words, environment variable names, registry key names
// such as a hive's security identifier) compared letter case aside.
#pragma once

#include <windows.h>

namespace tw {

// True when a and b have the same number of characters and are equal letter case aside, by the
// invariant locale: the answer is the same whatever the user's language (no Turkish dotless i).
// Not the file system's rule (file_names.h): these texts name nothing on a volume, and on the
// letters they hold both rules agree.
inline bool EqualTextIgnoringCase(const wchar_t* a, int aChars, const wchar_t* b, int bChars) {
  return aChars == bChars &&
         CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, aChars, b, bChars) == CSTR_EQUAL;
}
inline bool EqualTextIgnoringCase(const wchar_t* a, const wchar_t* b) {
  return EqualTextIgnoringCase(a, lstrlenW(a), b, lstrlenW(b));
}

}  // namespace tw
