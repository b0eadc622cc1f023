// For the removal's own modules and tests only: the one table of every call the removal makes to
// the system's files, volumes, security and token, and the entry points that take it. The public
// entry points (RemoveFolder, RemoveFolderIf, DeleteFilesIn, TakeOwnership, GrantAccess,
// SetPrivilege) take the table in use once and hand it down; nothing below them looks a call up.
// A test installs a table of its own (recording, or answering as a platform Wine does not
// imitate) with UseRemovalCalls; the product never does.
//
// Not in the table: turning a spelling into its full form (GetFullPathNameW, GetLongPathNameW in
// path_forms.cpp and IdentityOfPath: the platform's spelling rules, which change nothing), the
// protected areas' names read from the shell, the registry and the loaded hives (through
// util/base), handle closing (util/base/handles.h) and the descriptor, ACL and SID builders,
// which work on memory only.
#pragma once

#include <windows.h>
#include <winternl.h>

namespace tw {

class FolderApproval;
class ProtectedAreas;

// Each entry has the type of the system's own declaration (its calling convention included, so
// it is right for i686 and x86_64 alike); null where the system lacks the call.
struct RemovalCalls {
  // ntdll's file calls, looked up at run time: the relative opens, the handle queries and
  // changes, the listings, and the volume's own information (its serial, its device).
  decltype(&::NtCreateFile) NtCreateFile = nullptr;
  decltype(&::NtQueryInformationFile) NtQueryInformationFile = nullptr;
  decltype(&::NtSetInformationFile) NtSetInformationFile = nullptr;
  // (mingw-w64's winternl.h does not declare it.)
  typedef NTSTATUS(NTAPI* NtQueryDirectoryFileFn)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                                  PIO_STATUS_BLOCK, PVOID, ULONG,
                                                  FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                                  BOOLEAN);
  NtQueryDirectoryFileFn NtQueryDirectoryFile = nullptr;
  decltype(&::NtQueryVolumeInformationFile) NtQueryVolumeInformationFile = nullptr;
  // Opens and listings by path, and what the system says of a handle's path and of the drives.
  decltype(&::CreateFileW) CreateFileW = nullptr;
  decltype(&::FindFirstFileW) FindFirstFileW = nullptr;
  decltype(&::GetFinalPathNameByHandleW) GetFinalPathNameByHandleW = nullptr;  // Vista and later
  decltype(&::GetDriveTypeW) GetDriveTypeW = nullptr;
  decltype(&::GetLogicalDrives) GetLogicalDrives = nullptr;
  decltype(&::FindFirstVolumeW) FindFirstVolumeW = nullptr;
  decltype(&::FindNextVolumeW) FindNextVolumeW = nullptr;
  // Security through a handle, and by path (TakeOwnership and GrantAccess only).
  decltype(&::GetKernelObjectSecurity) GetKernelObjectSecurity = nullptr;
  decltype(&::SetKernelObjectSecurity) SetKernelObjectSecurity = nullptr;
  decltype(&::SetFileSecurityW) SetFileSecurityW = nullptr;
  // The process token, its privileges and the accounts named.
  decltype(&::OpenProcessToken) OpenProcessToken = nullptr;
  decltype(&::GetTokenInformation) GetTokenInformation = nullptr;
  decltype(&::AdjustTokenPrivileges) AdjustTokenPrivileges = nullptr;
  decltype(&::LookupPrivilegeValueW) LookupPrivilegeValueW = nullptr;
  decltype(&::LookupAccountNameW) LookupAccountNameW = nullptr;

  // True when entries can be opened, checked, changed and listed through handles: without any
  // of the four ntdll calls that does it, nothing is removed.
  bool usable() const {
    return NtCreateFile != nullptr && NtQueryInformationFile != nullptr &&
           NtSetInformationFile != nullptr && NtQueryDirectoryFile != nullptr;
  }
};

// The system's own calls (the ntdll ones and those newer than Windows XP looked up once).
const RemovalCalls& SystemRemovalCalls();

namespace internal {

// From now on the public entry points hand down *calls (the pointer is kept: the table must
// outlive its use); null returns to the system's own. Returns the table installed before.
const RemovalCalls* UseRemovalCalls(const RemovalCalls* calls);
// The table the public entry points hand down: the one installed, else the system's.
const RemovalCalls& RemovalCallsInUse();

// The public entry points of folder_removal.h and ownership.h, with the table given (approval
// may be null: RemoveFolder).
void RemoveFolderWith(const RemovalCalls& calls, const wchar_t* folder, FolderApproval* approval,
                      const ProtectedAreas* areas);
void DeleteFilesInWith(const RemovalCalls& calls, const wchar_t* folder,
                       const wchar_t* const names[], int count, const ProtectedAreas* areas);
int TakeOwnershipWith(const RemovalCalls& calls, const wchar_t* path);
int GrantAccessWith(const RemovalCalls& calls, const wchar_t* path, const wchar_t* account,
                    DWORD mask);
int SetPrivilegeWith(const RemovalCalls& calls, HANDLE token, const wchar_t* privilege,
                     int disableAll);

}  // namespace internal
}  // namespace tw
