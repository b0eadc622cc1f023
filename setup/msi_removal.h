// Removal of a previous installer-database package through the system's installer program.
#pragma once

#include <windows.h>

// Starts program hidden in folder with parameters and waits for it at most about 60 seconds,
// draining the thread's message queue every 100 ms. Returns TRUE unless the program had to be
// terminated at the end of the wait; a program that cannot be started gives TRUE at once.
BOOL RunHiddenWithTimeout(const wchar_t* folder, const wchar_t* program, const wchar_t* parameters);

// Re-caches the installed product from packagePath ("/fv"), then uninstalls the previous product
// code, each by a hidden, bounded run of msiexec.exe from the system folder, started by its full
// path in the working folder <Windows folder>\system32. Returns after both runs have ended or
// been ended. Runs nothing when the system folder cannot be read, rather than start a program
// of that name from wherever the search would find one.
void RemoveMsiPackage(const wchar_t* packagePath);
