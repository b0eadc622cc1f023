// Texts that are not file names compared letter case aside: the two rules besides the file
// system's (file_names.h), which is for paths.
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

// True when two texts of the registry that name no file are the same: a display name, an
// entry's key path, a product code, an account's identifier ("S-1-5-18"), compared as lstrcmpiW
// compares them: letter case aside, by the user's locale. Setup has always read its uninstall
// entries and Installer records so; kept, as a Turkish machine matches them as before.
inline bool SameRegistryText(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b) == 0; }

}  // namespace tw
