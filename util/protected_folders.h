// Which folders a removal may act on: plain drive paths only, never the system's own folders.
#pragma once

#include <windows.h>

namespace tw {

// Capacity of the paths below, terminator included.
const int kFolderPathChars = 1024;

// True for a plain absolute drive path ("C:\..." or "C:/..."): a drive letter, a colon and a
// separator, and no further colon (stream), wildcard or other character a file name cannot
// hold. Device, namespace, volume-GUID and UNC spellings, drive-relative and relative paths are
// all false.
bool IsPlainDrivePath(const wchar_t* path);

// The full form of a plain drive path: ".." and "." resolved, separators as backslashes,
// trailing dots and spaces stripped as the platform strips them, short names made long where
// the path exists, no trailing backslash. False (out emptied) when path is not plain, or the
// result is not a plain drive path or does not fit out (kFolderPathChars).
bool NormaliseFolderPath(const wchar_t* path, wchar_t* out);

// True when folder (normalised) is a drive root, one of the system's folders (Windows, system,
// Program Files and Common Files of both views, ProgramData, the profiles folder, the shared
// profiles, any profile root) or a folder that contains one of them.
bool IsProtectedFolder(const wchar_t* folder);

// True when the folder an open handle stands for, as the platform resolves it (links among its
// ancestors followed), is not a plain drive path or is protected. Systems without the final
// path query answer false: there the spelling checks alone decide.
bool IsProtectedFinalPath(HANDLE folder);

}  // namespace tw
