// Path values kept in the registry: the one reader of their text.
#pragma once

#include <windows.h>

namespace tw {

// What a registry value holds as path text.
enum class PathText {
  kNone,        // no value, or an empty one
  kRead,        // the text
  kUnreadable,  // a value is there but cannot be read as text whole
};

// Reads the text of the REG_SZ or REG_EXPAND_SZ value name of key into out (capacity in
// characters, terminator included), up to its first null, never cut: a text that fills out
// without room for its terminator, another type, or a value that cannot be queried is
// kUnreadable. out is empty unless kRead; *type, when asked for, is the value's type.
PathText ReadRegistryText(HKEY key, const wchar_t* name, wchar_t* out, int capacity,
                          DWORD* type = nullptr);

// Reads the REG_SZ or REG_EXPAND_SZ value name of key into out (capacity in characters,
// terminator included), environment references of an REG_EXPAND_SZ value expanded. out is
// empty when the value is absent, of another type, or does not fit.
void ReadPathValue(HKEY key, const wchar_t* name, wchar_t* out, int capacity);

}  // namespace tw
