// The folder the running program was started from.
#pragma once

namespace tw {

// Room for the running program's full path, terminator included.
const int kProgramPathChars = 1024;

// Writes the folder of the running program's file into out (capacity in characters, terminator
// included), without a trailing backslash: "C:\Media" for C:\Media\Setup.exe, "C:" for
// C:\Setup.exe. False, with out empty, when the program's path cannot be read whole (a path of
// kProgramPathChars or more would come back cut, naming another file), holds no backslash, or
// its folder does not fit out.
bool ReadProgramFolder(wchar_t* out, int capacity);

}  // namespace tw
