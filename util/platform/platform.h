// Platform queries of the utility library: one question to the operating system each, or one
// file operation. None of them traces, keeps state or fails: each answers with its fallback.
#pragma once

#include <windows.h>

// 1 when the current process runs under WOW64; 0 otherwise, also where IsWow64Process is missing.
int Sys_IsWow64();

// Stores the major and minor version from GetVersion and, from version 6 on, the product type
// from GetProductInfo (0 before version 6 or where GetProductInfo is missing).
void Sys_GetOSVersion(DWORD* major, DWORD* minor, DWORD* productType);

// The user's interface language; 1033 (0x0409) where GetUserDefaultUILanguage is missing.
LANGID Sys_GetUILanguage();

// 1 when path opens for reading while others may only read it; 0 otherwise (missing, or held
// open with write access elsewhere).
int File_IsReadable(const wchar_t* path);

// The low 32 bits of the file's size; 0 when it cannot be opened without sharing (missing, or
// open elsewhere); INVALID_FILE_SIZE when the size cannot be read.
DWORD File_GetSize(const wchar_t* path);

// Deletes the paths through the shell (folders with their contents, not to the Recycle Bin),
// without questions or error boxes. paths: each NUL-terminated, the list ended by one further
// NUL. Returns SHFileOperationW's result: 0 on success.
int File_DeleteByShell(const wchar_t* paths);

// Writes the running program's folder, with its trailing backslash, into out and zero-fills the
// rest of its capacity (in UTF-16 units); a longer folder is cut so that out stays terminated.
// An empty text when the program's path cannot be read whole or its folder is longer than 259
// units. Returns out.
wchar_t* GetModuleFolder(wchar_t* out, int capacity);
