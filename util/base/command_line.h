// A program's command line as the program sees it: the text behind its own path.
#pragma once

#include <windows.h>

namespace tw {

// The part of a command line behind the program's own path: the path ends at the first
// character of code 32 or less (space or control character) outside double quotes; the
// characters of code 1 to 32 that follow are skipped too. Returns a pointer into commandLine;
// null for null.
LPWSTR SkipProgramName(LPWSTR commandLine);

}  // namespace tw
