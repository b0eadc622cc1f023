#include "util/base/registry_value.h"

#include "util/base/handles.h"

namespace tw {

PathText ReadRegistryText(HKEY key, const wchar_t* name, wchar_t* out, int capacity, DWORD* type) {
  out[0] = L'\0';
  // One unit more than out holds, so that a text of exactly out's room shows as too long.
  UniqueHeapMem block(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (capacity + 1) * sizeof(wchar_t)));
  if (!block) return PathText::kUnreadable;
  auto* raw = static_cast<wchar_t*>(block.get());
  DWORD kind = 0;
  DWORD bytes = capacity * sizeof(wchar_t);
  const LONG rc = RegQueryValueExW(key, name, nullptr, &kind, reinterpret_cast<BYTE*>(raw), &bytes);
  if (type != nullptr) *type = kind;
  if (rc == ERROR_FILE_NOT_FOUND) return PathText::kNone;
  if (rc != ERROR_SUCCESS || (kind != REG_SZ && kind != REG_EXPAND_SZ))
    return PathText::kUnreadable;
  const int chars = lstrlenW(raw);
  if (chars >= capacity) return PathText::kUnreadable;
  if (chars == 0) return PathText::kNone;
  lstrcpyW(out, raw);
  return PathText::kRead;
}

void ReadPathValue(HKEY key, const wchar_t* name, wchar_t* out, int capacity) {
  DWORD type = 0;
  if (ReadRegistryText(key, name, out, capacity, &type) != PathText::kRead || type == REG_SZ)
    return;
  UniqueHeapMem block(HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(wchar_t)));
  const DWORD expanded =
      block ? ExpandEnvironmentStringsW(out, static_cast<wchar_t*>(block.get()), capacity) : 0;
  if (expanded == 0 || expanded > static_cast<DWORD>(capacity))
    out[0] = L'\0';
  else
    lstrcpyW(out, static_cast<wchar_t*>(block.get()));
}

}  // namespace tw
