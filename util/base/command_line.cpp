#include "util/base/command_line.h"

namespace tw {

LPWSTR SkipProgramName(LPWSTR p) {
  if (p == nullptr) return nullptr;
  bool inQuotes = false;
  while (*p > L' ' || (*p != L'\0' && inQuotes)) {
    if (*p == L'"') inQuotes = !inQuotes;
    ++p;
  }
  while (*p != L'\0' && *p <= L' ') ++p;
  return p;
}

}  // namespace tw
