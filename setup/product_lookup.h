// Finds the installed product in the machine-wide uninstall list and compares versions.
#pragma once

#include <windows.h>

#include "setup/uninstall_list.h"

// Capacities, in wide characters with the terminator, of FindInstalledProduct's out-parameters
// (the key path's is kUninstallKeyPathChars).
enum : int {
  kVersionChars = 30,
  kInstallLocationChars = 260,
};

// Looks through HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall (the program's own
// registry view) for the first entry whose REG_SZ "DisplayName" equals "Orvane Volt Mira",
// ignoring case. The caller owns the three buffers and passes the last two empty.
// - version (kVersionChars): emptied, then the entry's "DisplayVersion";
// - location (kInstallLocationChars): the entry's "InstallLocation", when readable;
// - keyPath (kUninstallKeyPathChars): the entry's key path relative to HKLM.
// A value that is missing, not REG_SZ or too long for its buffer counts as absent.
// Returns TRUE exactly when version is non-empty on return.
BOOL FindInstalledProduct(wchar_t* version, wchar_t* location, wchar_t* keyPath);

// TRUE when version is lower than reference. Each is read as up to ten dot-separated hexadecimal
// fields (an optional leading "v"/"V" skipped, empty fields dropped, missing ones 0) and the
// first nine are compared as signed numbers. A null string gives FALSE.
BOOL IsVersionLess(const wchar_t* version, const wchar_t* reference);
