// The text of a debug string a debugged process wrote (OUTPUT_DEBUG_STRING_EVENT), read by its
// debugger: the one reader that dbgrun and the tests' debugger loop share.
#pragma once

#include <windows.h>

namespace tw {

// Reads the string info describes from process into text (room for maxChars + 1 characters),
// in the form it was sent: a wide string, or an ANSI one in the system's code page (Wine sends
// even OutputDebugStringW's text that way). At most maxChars characters of
// info.nDebugStringLength are read; the text ends at the string's own terminator, else after
// them. A wide string whose length cannot be read as characters is read as that many bytes
// (systems differ in how they count it). What no read reached stays empty: a read that fails
// gives "". Returns the characters in text, terminator not counted.
DWORD ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info, wchar_t* text,
                      DWORD maxChars);

}  // namespace tw
