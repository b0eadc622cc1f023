/*
 * Tests whether a string is an absolute drive path and brings such a path to one full spelling.
 * The syntax test runs before the system resolves the path and again on the result.
 */
#include "util/removal/path_forms.h"

namespace tw {
namespace {

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Characters no file name holds; a colon past the drive names a stream.
bool IsForbiddenInPath(wchar_t c) {
  return c < 0x20 || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' ||
         c == L'|';
}

}  // namespace

bool IsPlainDrivePath(const wchar_t* path) {
  // The tests stop at the first failure, so a short string such as "C" ends at its terminator
  // before path[2] is read.
  if (path == nullptr || !IsDriveLetter(path[0]) || path[1] != L':' || !IsSeparator(path[2]))
    return false;
  for (const wchar_t* c = path + 3; *c != L'\0'; ++c)
    if (IsForbiddenInPath(*c)) return false;
  return true;
}

bool NormaliseFolderPath(const wchar_t* path, wchar_t* out) {
  out[0] = L'\0';
  if (!IsPlainDrivePath(path)) return false;
  wchar_t full[kFolderPathChars];
  const DWORD fullLength = GetFullPathNameW(path, kFolderPathChars, full, nullptr);
  if (fullLength == 0 || fullLength >= static_cast<DWORD>(kFolderPathChars)) return false;
  const DWORD longLength = GetLongPathNameW(full, out, kFolderPathChars);
  if (longLength == 0 || longLength >= static_cast<DWORD>(kFolderPathChars)) lstrcpyW(out, full);
  int length = lstrlenW(out);
  while (length > 3 && out[length - 1] == L'\\') out[--length] = L'\0';
  if (!IsPlainDrivePath(out)) {
    out[0] = L'\0';
    return false;
  }
  return true;
}

}  // namespace tw
