#include "util/base/program_folder.h"

#include <windows.h>

namespace tw {

bool ReadProgramFolder(wchar_t* out, int capacity) {
  if (out == nullptr || capacity <= 0) return false;
  out[0] = L'\0';
  wchar_t path[kProgramPathChars];
  const DWORD got = GetModuleFileNameW(nullptr, path, kProgramPathChars);
  // A path that fills the buffer came back cut (before Vista without its terminator).
  if (got == 0 || got >= static_cast<DWORD>(kProgramPathChars)) return false;
  path[got] = L'\0';
  int folderChars = -1;
  for (int i = static_cast<int>(got) - 1; i >= 0; --i) {
    if (path[i] == L'\\') {
      folderChars = i;
      break;
    }
  }
  if (folderChars < 0 || folderChars >= capacity) return false;
  for (int i = 0; i < folderChars; ++i) out[i] = path[i];
  out[folderChars] = L'\0';
  return true;
}

}  // namespace tw
