// Finds the installed product in the machine-wide uninstall list and compares versions.
#pragma once

#include <windows.h>

#include "setup/uninstall_list.h"

// Capacities, in wide characters with the terminator, of InstalledProduct's version and of its
// install location as the leftover files' deletion reads it.
enum : int {
  kVersionChars = 30,
  kInstallLocationChars = 260,
};

// What the lookup reads of the product's uninstall entry, all of it from the one open entry.
struct InstalledProduct {
  wchar_t keyPath[kUninstallKeyPathChars];  // the entry's key path relative to HKLM
  wchar_t version[kVersionChars];           // its "DisplayVersion"
  // Its "InstallLocation" as a REG_SZ of fewer than kInstallLocationChars characters, taken as
  // it is (the folder of the leftover files), else empty;
  wchar_t location[kInstallLocationChars];
  // and as the ownership proof reads every listed folder (ReadListedPath): listedLocation holds
  // the path when listedLocationRead is kRead, else it is empty.
  ListedFolder listedLocationRead;
  wchar_t listedLocation[kListedFolderChars];
};

// Looks through HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall (the program's own
// registry view) for the first entry that IsProductEntry, and fills product from it (empty,
// kNone, when there is none). A version that is missing, not REG_SZ or of kVersionChars
// characters or more is empty. Returns TRUE exactly when product->version is non-empty.
BOOL FindInstalledProduct(InstalledProduct* product);

// TRUE when version is lower than reference. Each is read as up to ten dot-separated hexadecimal
// fields (an optional leading "v"/"V" skipped, empty fields dropped, missing ones 0) and the
// first nine are compared as signed numbers. A null string gives FALSE.
BOOL IsVersionLess(const wchar_t* version, const wchar_t* reference);
