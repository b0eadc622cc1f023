#include "util/base/registry_value.h"

#include "util/base/handles.h"

namespace tw {

void ReadPathValue(HKEY key, const wchar_t* name, wchar_t* out, int capacity) {
  out[0] = L'\0';
  // One unit more than out holds, so that an unterminated value of full length ends safely.
  UniqueHeapMem block(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (capacity + 1) * sizeof(wchar_t)));
  if (!block) return;
  auto* raw = static_cast<wchar_t*>(block.get());
  DWORD type = 0;
  DWORD bytes = capacity * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(raw), &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return;
  }
  raw[capacity] = L'\0';
  if (type == REG_SZ) {
    lstrcpynW(out, raw, capacity);
    return;
  }
  const DWORD expanded = ExpandEnvironmentStringsW(raw, out, capacity);
  if (expanded == 0 || expanded > static_cast<DWORD>(capacity)) out[0] = L'\0';
}

}  // namespace tw
