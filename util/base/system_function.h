// Functions that older Windows versions lack are looked up at run time, never imported.
#pragma once

#include <windows.h>

namespace tw {

// The function name exported by the already-loaded system module (kernel32 unless named), cast
// to Fn; null when the module is not loaded or this system lacks the function.
template <typename Fn>
Fn SystemFunction(const char* name, const wchar_t* module = L"kernel32.dll") {
  HMODULE loaded = GetModuleHandleW(module);
  if (loaded == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(loaded, name)));
}

}  // namespace tw
