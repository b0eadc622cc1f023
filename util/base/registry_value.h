// Path values kept in the registry.
#pragma once

#include <windows.h>

namespace tw {

// Reads the REG_SZ or REG_EXPAND_SZ value name of key into out (capacity in characters,
// terminator included), environment references of an REG_EXPAND_SZ value expanded. out is
// empty when the value is absent, of another type, or does not fit.
void ReadPathValue(HKEY key, const wchar_t* name, wchar_t* out, int capacity);

}  // namespace tw
