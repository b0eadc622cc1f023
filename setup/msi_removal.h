// Removal of a previous installer-database package through the system's installer program.
#pragma once

#include <windows.h>

// Re-caches the installed product from packagePath ("/fv"), then uninstalls the previous product
// code, each by a hidden, bounded run of msiexec.exe (RunHiddenWithTimeout, util/process) from
// the system folder, started by its full path in the working folder <Windows folder>\system32.
// Returns after both runs have ended or been ended. Runs nothing when the system folder cannot
// be read, rather than start a program of that name from wherever the search would find one.
void RemoveMsiPackage(const wchar_t* packagePath);
