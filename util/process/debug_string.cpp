#include "util/process/debug_string.h"

#include "util/base/handles.h"

namespace tw {

DWORD ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info, wchar_t* text,
                      DWORD maxChars) {
  const DWORD units = info.nDebugStringLength < maxChars ? info.nDebugStringLength : maxChars;
  ZeroMemory(text, (units + 1) * sizeof(wchar_t));
  if (units == 0) return 0;
  SIZE_T got = 0;
  if (info.fUnicode) {
    // The length is counted in characters on some systems and in bytes on others: read what
    // can be read of the larger, and the string ends at its terminator.
    if (!ReadProcessMemory(process, info.lpDebugStringData, text, units * sizeof(wchar_t), &got))
      ReadProcessMemory(process, info.lpDebugStringData, text, units, &got);
  } else {
    UniqueHeapMem block(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, units + 1));
    if (!block) return 0;
    char* ansi = static_cast<char*>(block.get());
    ReadProcessMemory(process, info.lpDebugStringData, ansi, units, &got);
    ansi[units] = '\0';
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, text, static_cast<int>(units + 1));
  }
  text[units] = L'\0';
  return static_cast<DWORD>(lstrlenW(text));
}

}  // namespace tw
