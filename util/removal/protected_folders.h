// Which folders a removal may act on: plain drive paths only, never a drive root, and never the
// system's own, shared or personal folders.
#pragma once

#include <windows.h>

#include "util/removal/path_forms.h"

namespace tw {

class FolderLineage;

// The protected areas. A folder is refused when it is a drive root, or is or contains Program
// Files (both views) or any of the folders below; and when it lies below the Windows folder,
// the system folders, Common Files (both views), ProgramData, the profiles folder, any profile
// the system lists (Public and Default included) or, by its lineage only, a folder at its
// drive's root that is both hidden and system (System Volume Information, $Recycle.Bin, ...).
// Program Files is the one place below which products live.

// The verdict on a normalised path as spelt (a path that cannot be compared is protected).
bool IsProtectedFolder(const wchar_t* folder);
// The verdict on an opened folder by identity, so that no spelling, short name or link among
// its ancestors can hide where it is.
bool IsProtectedLineage(const FolderLineage& folder);

}  // namespace tw
