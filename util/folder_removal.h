// Folder removal with ownership takeover: deletes a folder tree also where entries are read-only,
// owned by another account or closed to the running account by their access lists.
#pragma once

#include <windows.h>

// Deletes folder with everything below it; results are not reported. Refused, with the trace
// "RemoveFolder, ignore \"<folder>\" folder\n": paths of 3 characters or fewer, every spelling
// other than a plain drive path ("\\?\", "\\.\", UNC, volume, drive-relative, relative, streams),
// the system's own folders (Windows, system, Program Files, Common Files, ProgramData, the
// profiles folder, any profile root) and every folder that contains one of them, compared both
// as spelt and as the system resolves the opened folder. Every entry is opened before anything
// is done to it and changed only through that handle: links (reparse points), the folder itself
// or below it, are never followed, only the link itself is deleted; a file with more than one
// name only loses this name, its attributes, owner and access list untouched. An entry whose
// path would not fit in 1,024 characters is left alone.
void RemoveFolder(const wchar_t* folder);

// Makes the account that runs this process the owner of path, after enabling the
// take-ownership privilege in the process token (which stays enabled). Nonzero on success; on
// failure every privilege of the process token is disabled and 0 returned.
int TakeOwnership(const wchar_t* path);

// Replaces the access list of path by one entry that allows mask to account (a name, looked up
// on the local system; "DOMAIN\name" is unambiguous). Nonzero on success, 0 when the account is
// empty or unknown or the list cannot be built or written.
int GrantAccess(const wchar_t* path, const wchar_t* account, DWORD mask);

// With disableAll zero: enables the named privilege in token (opened with
// TOKEN_ADJUST_PRIVILEGES); 0 without adjusting anything when the name is null or unknown. With
// disableAll nonzero: disables every privilege of token, the name is not used. Nonzero exactly
// when the adjustment left no error (a token that lacks the privilege gives 0).
int SetPrivilege(HANDLE token, const wchar_t* privilege, int disableAll);
