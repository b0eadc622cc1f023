// The path forms the removal accepts: plain drive paths, in their full form.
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

}  // namespace tw
