// RemoveFolder, TakeOwnership, GrantAccess and SetPrivilege on real files and links of the
// prefix.
//
// Wine keeps no owners or access lists: SetFileSecurityW reports success and GetFileSecurityW
// answers from Unix modes. What these operations write can therefore only be seen at the call:
// the tests record the calls the product makes (import hooks of this program, see CallLog) and
// check their paths and descriptors, not the resulting rights. Wine also drops the read-only
// attribute of folders (checked), so read-only folders are set up but only files show it.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/import_hook.h"
#include "tests/support/machine.h"
#include "tests/support/traced_process.h"
#include "util/removal/folder_removal.h"

namespace {

using tw_test::FileExists;
using tw_test::FolderExists;
using tw_test::MakeUnixLink;
using tw_test::Narrow;
using tw_test::WriteTextFile;

const std::wstring kTag = L"<VoltMira><Tarnwick> ";

// ---- Helpers ------------------------------------------------------------------------------

std::wstring SidString(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return L"<none>";
  std::wstring out = text;
  LocalFree(text);
  return out;
}

std::wstring TokenUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<BYTE> buffer(4096);
  DWORD got = 0;
  GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &got);
  CloseHandle(token);
  return SidString(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::wstring TokenUserAccount() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<BYTE> buffer(4096);
  DWORD got = 0;
  GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &got);
  CloseHandle(token);
  wchar_t name[256], domain[256];
  DWORD nameChars = 256, domainChars = 256;
  SID_NAME_USE use;
  LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name,
                    &nameChars, domain, &domainChars, &use);
  return std::wstring(domain) + L"\\" + name;
}

// The privileges of this process's token that are enabled, by name.
std::vector<std::wstring> EnabledPrivileges() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<BYTE> buffer(8192);
  DWORD got = 0;
  GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()),
                      &got);
  CloseHandle(token);
  std::vector<std::wstring> out;
  auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    if (!(list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED)) continue;
    wchar_t name[128];
    DWORD chars = 128;
    if (LookupPrivilegeNameW(nullptr, &list->Privileges[i].Luid, name, &chars)) out.push_back(name);
  }
  return out;
}

bool Contains(const std::vector<std::wstring>& list, const std::wstring& item) {
  for (const std::wstring& entry : list)
    if (entry == item) return true;
  return false;
}

bool IsReadOnly(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Attributes of a folder entry as a search reports them (the way the removal sees it).
DWORD ListedAttributes(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  FindClose(find);
  return data.dwFileAttributes;
}

// Removes a scratch tree; what Wine cannot delete (a link) goes from the Unix side, where rm
// never follows links.
void RemoveScratch(const std::wstring& path) {
  tw_test::RemoveTree(path);
  if (ListedAttributes(path) == INVALID_FILE_ATTRIBUTES) return;
  tw_test::StartUnix(L"/bin/rm", L"-rf \"" + tw_test::UnixPath(path) + L"\"");
  EXPECT_TRUE(tw_test::WaitFor([&] { return ListedAttributes(path) == INVALID_FILE_ATTRIBUTES; }))
      << "could not remove " << Narrow(path);
}

// ---- Recording the calls the product makes ------------------------------------------------

// One file-system or security call made through this program's import table (or through an
// ntdll function the product looked up with GetProcAddress).
struct Call {
  std::string op;       // attr, owner, dacl, delete, rmdir, find
  std::wstring path;    // as given, or the path the handle stands for
  std::wstring detail;  // owner: its SID; dacl: "type mask SID" of each entry
  int call = 0;         // owner, dacl: the security write that made it (one may make both)
};

enum class CallMode {
  kPassThrough,   // record, then make the real call
  kBlockChanges,  // record only; changes fail without reaching the file system
  kFailSecurity,  // owner and access-list writes fail with ERROR_ACCESS_DENIED
  kFailSearch,    // every listing fails to start (STATUS_ACCESS_DENIED)
};

// One open the product made: the path it names and its options (NtCreateFile's create options
// for a relative open, CreateFileW's flags for an open by path).
struct Open {
  std::wstring path;
  DWORD options;
  bool relative;
};

// Whether the product finds the relative open it needs (every NT system has it), or runs as on
// a system whose ntdll lacked NtCreateFile (the lookup is made to fail).
enum class Opens { kRelative, kNone };

typedef LONG(WINAPI* NtSetInformationFileFn)(HANDLE, void*, void*, ULONG, int);
typedef LONG(WINAPI* NtQueryInformationFileFn)(HANDLE, void*, void*, ULONG, int);
typedef LONG(WINAPI* NtQueryDirectoryFileFn)(HANDLE, HANDLE, void*, void*, void*, void*, ULONG,
                                             int, BOOLEAN, void*, BOOLEAN);
typedef LONG(WINAPI* NtCreateFileFn)(HANDLE*, ACCESS_MASK, void*, void*, LARGE_INTEGER*, ULONG,
                                     ULONG, ULONG, ULONG, void*, ULONG);
const LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
const ULONG kFileOpenReparsePoint = 0x00200000;
const int kFileBasicInformation = 4;
const int kFileDispositionInformation = 13;
const int kFileDispositionInformationEx = 64;
const ULONG kDispositionDelete = 0x1;
const ULONG kDispositionIgnoreReadOnly = 0x10;

std::vector<Call>* g_calls = nullptr;
std::vector<Open>* g_openLog = nullptr;
CallMode g_mode = CallMode::kPassThrough;
Opens g_opens = Opens::kRelative;
decltype(&SetFileAttributesW) g_setAttributes = nullptr;
decltype(&SetFileSecurityW) g_setSecurity = nullptr;
decltype(&SetKernelObjectSecurity) g_setObjectSecurity = nullptr;
decltype(&DeleteFileW) g_deleteFile = nullptr;
decltype(&RemoveDirectoryW) g_removeDirectory = nullptr;
decltype(&GetProcAddress) g_getProcAddress = nullptr;
decltype(&CreateFileW) g_createFile = nullptr;
NtCreateFileFn g_ntCreate = nullptr;
NtSetInformationFileFn g_ntSetInformation = nullptr;
NtQueryInformationFileFn g_ntQueryInformation = nullptr;
NtQueryDirectoryFileFn g_ntList = nullptr;
const wchar_t* g_junctionName = nullptr;  // a folder of this name reports a reparse point
// Wine drops the read-only attribute of folders: a folder of this name reports it while
// g_readOnlyFolderSet holds, which the attribute writes made through the product's
// NtSetInformationFile set and clear.
const wchar_t* g_readOnlyFolderName = nullptr;
bool g_readOnlyFolderSet = false;
int g_securityWrites = 0;
// Wine 8 answers FileDispositionInformationEx with STATUS_NOT_IMPLEMENTED (checked), as Windows
// before 10 1809 does. A run with g_dispositionEx set stands in for a platform that has it: a
// deletion that ignores the read-only attribute is made here with the attribute cleared and
// set again around it (through a handle of the test's own, not recorded), so that the product
// sees, and leaves behind, what such a platform gives.
bool g_dispositionEx = false;

// Entries closed to the running account. Wine keeps no access lists, so an entry whose name
// begins with g_closedPrefix answers here as one whose list lets the running account read its
// security and take it over (the take-ownership privilege), and nothing else: opens for
// deleting, changing attributes or the access list, or listing, and listings of it, are
// refused, until an owner write makes the running account its owner (a later write of another
// owner closes it again).
const wchar_t* g_closedPrefix = nullptr;
std::map<std::wstring, bool> g_ownedByUs;
const ACCESS_MASK kClosedAccess = DELETE | FILE_WRITE_ATTRIBUTES | WRITE_DAC | FILE_LIST_DIRECTORY;
// Closed entries whose security, as read through their handles, names another owner (the
// entry's name, the owner's SID): Wine reports the running user as every file's owner.
std::map<std::wstring, std::wstring> g_savedOwners;
// A closed entry whose name begins with this refuses the takeover's access list (the owner
// write before it succeeds), as a file system may refuse a list it cannot store.
const wchar_t* const kRefusesListPrefix = L"locked_nolist";
// The number of security writes to closed entries that still succeed (-1: all); those after it
// are refused.
int g_closedWritesLeft = -1;

bool HasClosedName(const std::wstring& path) {
  if (g_closedPrefix == nullptr) return false;
  const size_t name = path.rfind(L'\\');
  return name != std::wstring::npos &&
         path.compare(name + 1, lstrlenW(g_closedPrefix), g_closedPrefix) == 0;
}
bool IsClosed(const std::wstring& path) { return HasClosedName(path) && !g_ownedByUs[path]; }

// The path an open handle stands for, as the file system resolves it (links followed).
// Wine answers the final path only up to MAX_PATH; longer ones come from the volume-relative
// name (the tests' trees all lie on C:).
std::wstring HandlePath(HANDLE handle) {
  wchar_t path[2048] = {};
  if (GetFinalPathNameByHandleW(handle, path, 2048, VOLUME_NAME_DOS) != 0)
    return wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path;
  union {
    FILE_NAME_INFO info;
    BYTE bytes[sizeof(FILE_NAME_INFO) + 4096];
  } name;
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof(name))) return L"<unknown>";
  return L"C:" + std::wstring(name.info.FileName, name.info.FileNameLength / sizeof(wchar_t));
}

// A path as the product may spell it for the platform ("\\?\C:\..."), without the prefix.
std::wstring Plain(const std::wstring& path) {
  return path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
}

bool HandleIsFolder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info = {};
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RecordSecurity(const std::wstring& path, SECURITY_INFORMATION info,
                    PSECURITY_DESCRIPTOR descriptor) {
  const int call = ++g_securityWrites;
  if (info & OWNER_SECURITY_INFORMATION) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    g_calls->push_back({"owner", path, SidString(owner), call});
    if (g_mode == CallMode::kPassThrough) g_ownedByUs[path] = SidString(owner) == TokenUserSid();
  }
  if (info & DACL_SECURITY_INFORMATION) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
    std::wstring detail = present ? L"" : L"<absent>";
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) continue;
      wchar_t mask[16];
      swprintf(mask, 16, L"%08lx", ace->Mask);
      detail += std::to_wstring(ace->Header.AceType) + L" " + mask + L" " +
                SidString(&ace->SidStart) + L" flags " + std::to_wstring(ace->Header.AceFlags) +
                L";";
    }
    g_calls->push_back({"dacl", path, detail, call});
  }
}

// False when the mode makes a security write fail (last error set).
bool SecurityWritePasses() {
  if (g_mode == CallMode::kBlockChanges) return false;
  if (g_mode == CallMode::kFailSecurity) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

BOOL WINAPI RecordSetAttributes(LPCWSTR path, DWORD attributes) {
  g_calls->push_back({"attr", path, std::to_wstring(attributes)});
  if (g_mode == CallMode::kBlockChanges) return FALSE;
  return g_setAttributes(path, attributes);
}

BOOL WINAPI RecordSetSecurity(LPCWSTR path, SECURITY_INFORMATION info,
                              PSECURITY_DESCRIPTOR descriptor) {
  RecordSecurity(path, info, descriptor);
  return SecurityWritePasses() && g_setSecurity(path, info, descriptor);
}

BOOL WINAPI RecordSetObjectSecurity(HANDLE handle, SECURITY_INFORMATION info,
                                    PSECURITY_DESCRIPTOR descriptor) {
  const std::wstring path = HandlePath(handle);
  RecordSecurity(path, info, descriptor);
  // Wine turns a written access list into Unix modes, and so into the read-only attribute,
  // which Windows keeps apart: a closed entry's security is kept by the simulation alone.
  if (HasClosedName(path)) {
    if (g_closedWritesLeft == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (g_closedWritesLeft > 0) --g_closedWritesLeft;
    const std::wstring name = path.substr(path.rfind(L'\\') + 1);
    const std::wstring takeover = L"0 10000000 " + TokenUserSid() + L" flags 0;";
    if ((info & DACL_SECURITY_INFORMATION) && name.compare(0, lstrlenW(kRefusesListPrefix), kRefusesListPrefix) == 0 &&
        g_calls->back().detail == takeover) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return SecurityWritePasses();
  }
  return SecurityWritePasses() && g_setObjectSecurity(handle, info, descriptor);
}

// FileDispositionInformationEx with flags, as a platform that has it answers (see
// g_dispositionEx).
LONG DispositionEx(HANDLE handle, void* status, ULONG flags) {
  BY_HANDLE_FILE_INFORMATION info = {};
  GetFileInformationByHandle(handle, &info);
  const bool readOnly =
      (flags & kDispositionIgnoreReadOnly) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  HANDLE attributes = INVALID_HANDLE_VALUE;
  FILE_BASIC_INFO basic = {};
  IO_STATUS_BLOCK ignored;
  if (readOnly) {
    attributes = g_createFile((L"\\\\?\\" + HandlePath(handle)).c_str(),
                              FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    basic.FileAttributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    g_ntSetInformation(attributes, &ignored, &basic, sizeof(basic), kFileBasicInformation);
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  const LONG result = g_ntSetInformation(handle, status, &disposition, sizeof(disposition),
                                         kFileDispositionInformation);
  if (readOnly) {
    basic.FileAttributes = info.dwFileAttributes;
    g_ntSetInformation(attributes, &ignored, &basic, sizeof(basic), kFileBasicInformation);
    CloseHandle(attributes);
  }
  return result;
}

LONG WINAPI RecordNtSetInformation(HANDLE handle, void* status, void* data, ULONG bytes,
                                   int infoClass) {
  if (infoClass == kFileDispositionInformationEx) {
    // Where the platform lacks it (Wine), the call changes nothing and is not recorded.
    if (!g_dispositionEx) return g_ntSetInformation(handle, status, data, bytes, infoClass);
    // Without the delete flag the call only asks: answered, nothing changed.
    if (!(*static_cast<ULONG*>(data) & kDispositionDelete)) return 0;
    g_calls->push_back({HandleIsFolder(handle) ? "rmdir" : "delete", HandlePath(handle), L""});
    if (g_mode == CallMode::kBlockChanges) return kStatusAccessDenied;
    return DispositionEx(handle, status, *static_cast<ULONG*>(data));
  }
  if (infoClass == kFileBasicInformation) {
    const ULONG attributes = static_cast<FILE_BASIC_INFO*>(data)->FileAttributes;
    g_calls->push_back({"attr", HandlePath(handle), std::to_wstring(attributes)});
    const std::wstring path = HandlePath(handle);
    if (g_readOnlyFolderName != nullptr && g_mode != CallMode::kBlockChanges &&
        path.substr(path.rfind(L'\\') + 1) == g_readOnlyFolderName)
      g_readOnlyFolderSet = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  } else if (infoClass == kFileDispositionInformation) {
    g_calls->push_back({HandleIsFolder(handle) ? "rmdir" : "delete", HandlePath(handle), L""});
  }
  if (g_mode == CallMode::kBlockChanges) return kStatusAccessDenied;
  return g_ntSetInformation(handle, status, data, bytes, infoClass);
}

BOOL WINAPI RecordDeleteFile(LPCWSTR path) {
  g_calls->push_back({"delete", path, L""});
  if (g_mode == CallMode::kBlockChanges) return FALSE;
  return g_deleteFile(path);
}

BOOL WINAPI RecordRemoveDirectory(LPCWSTR path) {
  g_calls->push_back({"rmdir", path, L""});
  if (g_mode == CallMode::kBlockChanges) return FALSE;
  return g_removeDirectory(path);
}

// Called around the first read of a folder's listing (see FolderSwappedForALink...).
void (*g_aroundListing)(const std::wstring& folder, bool before) = nullptr;

// A folder's listing, read through its handle: recorded as "find" when it starts.
LONG WINAPI RecordNtList(HANDLE handle, HANDLE event, void* routine, void* context, void* status,
                         void* buffer, ULONG bytes, int infoClass, BOOLEAN single, void* mask,
                         BOOLEAN restart) {
  const std::wstring folder = HandlePath(handle);
  if (restart) {
    g_calls->push_back({"find", folder, L""});
    if (g_mode == CallMode::kFailSearch || IsClosed(folder)) return kStatusAccessDenied;
    if (g_aroundListing != nullptr) g_aroundListing(folder, true);
  }
  const LONG result = g_ntList(handle, event, routine, context, status, buffer, bytes, infoClass,
                               single, mask, restart);
  if (restart && g_aroundListing != nullptr) g_aroundListing(folder, false);
  return result;
}

HANDLE WINAPI RecordCreateFile(LPCWSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                               HANDLE templateFile) {
  const std::wstring plain = Plain(path);
  g_openLog->push_back({plain, flags, false});
  if ((access & kClosedAccess) && IsClosed(plain)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return g_createFile(path, access, share, attributes, disposition, flags, templateFile);
}

LONG WINAPI RecordNtCreate(HANDLE* handle, ACCESS_MASK access, void* attributes, void* status,
                           LARGE_INTEGER* size, ULONG fileAttributes, ULONG share,
                           ULONG disposition, ULONG options, void* extended, ULONG extendedBytes) {
  const OBJECT_ATTRIBUTES* object = static_cast<const OBJECT_ATTRIBUTES*>(attributes);
  std::wstring path(object->ObjectName->Buffer, object->ObjectName->Length / sizeof(wchar_t));
  if (object->RootDirectory != nullptr)
    path = HandlePath(object->RootDirectory) + (path.empty() ? L"" : L"\\" + path);
  g_openLog->push_back({path, options, true});
  if ((access & kClosedAccess) && IsClosed(path)) return kStatusAccessDenied;
  return g_ntCreate(handle, access, attributes, status, size, fileAttributes, share, disposition,
                    options, extended, extendedBytes);
}

LONG WINAPI JunctionQueryInformation(HANDLE handle, void* status, void* data, ULONG bytes,
                                     int infoClass) {
  const LONG result = g_ntQueryInformation(handle, status, data, bytes, infoClass);
  if (result >= 0 && infoClass == kFileBasicInformation) {
    const std::wstring path = HandlePath(handle);
    const size_t name = path.rfind(L'\\');
    auto named = [&](const wchar_t* wanted) {
      return wanted != nullptr && name != std::wstring::npos &&
             path.compare(name + 1, std::wstring::npos, wanted) == 0;
    };
    if (named(g_junctionName))
      static_cast<FILE_BASIC_INFO*>(data)->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (named(g_readOnlyFolderName) && g_readOnlyFolderSet)
      static_cast<FILE_BASIC_INFO*>(data)->FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  return result;
}

// The security a closed entry of g_savedOwners reports through its handle: its real access
// list, with that owner.
decltype(&GetKernelObjectSecurity) g_getObjectSecurity = nullptr;
BOOL WINAPI ReportSavedOwner(HANDLE handle, SECURITY_INFORMATION info,
                             PSECURITY_DESCRIPTOR out, DWORD bytes, LPDWORD needed) {
  const std::wstring path = HandlePath(handle);
  const auto owner = g_savedOwners.find(path.substr(path.rfind(L'\\') + 1));
  if (owner == g_savedOwners.end() || !HasClosedName(path))
    return g_getObjectSecurity(handle, info, out, bytes, needed);
  std::vector<BYTE> real(8192);
  DWORD got = 0;
  if (!g_getObjectSecurity(handle, info, real.data(), static_cast<DWORD>(real.size()), &got))
    return FALSE;
  SECURITY_DESCRIPTOR reported;
  InitializeSecurityDescriptor(&reported, SECURITY_DESCRIPTOR_REVISION);
  PSID sid = nullptr;
  ConvertStringSidToSidW(owner->second.c_str(), &sid);
  SetSecurityDescriptorOwner(&reported, sid, FALSE);
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(real.data(), &present, &acl, &defaulted);
  SetSecurityDescriptorDacl(&reported, present, acl, defaulted);
  DWORD size = bytes;
  const BOOL made = MakeSelfRelativeSD(&reported, out, &size);
  const DWORD error = GetLastError();
  *needed = size;
  LocalFree(sid);
  SetLastError(error);
  return made;
}

// The product looks its ntdll calls up at run time: its changes through handles are recorded by
// handing it a recording NtSetInformationFile, the lookup of NtCreateFile fails for a run
// without relative opens, and a run with g_junctionName or g_readOnlyFolderName gets the
// NtQueryInformationFile above.
FARPROC WINAPI RecordGetProcAddress(HMODULE module, LPCSTR name) {
  FARPROC real = g_getProcAddress(module, name);
  if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) == 0 || real == nullptr) return real;
  if (lstrcmpA(name, "NtSetInformationFile") == 0) {
    g_ntSetInformation = reinterpret_cast<NtSetInformationFileFn>(real);
    return reinterpret_cast<FARPROC>(&RecordNtSetInformation);
  }
  if (lstrcmpA(name, "NtQueryInformationFile") == 0 &&
      (g_junctionName != nullptr || g_readOnlyFolderName != nullptr)) {
    g_ntQueryInformation = reinterpret_cast<NtQueryInformationFileFn>(real);
    return reinterpret_cast<FARPROC>(&JunctionQueryInformation);
  }
  if (lstrcmpA(name, "NtQueryDirectoryFile") == 0) {
    g_ntList = reinterpret_cast<NtQueryDirectoryFileFn>(real);
    return reinterpret_cast<FARPROC>(&RecordNtList);
  }
  if (lstrcmpA(name, "NtCreateFile") == 0) {
    if (g_opens == Opens::kNone) return nullptr;
    g_ntCreate = reinterpret_cast<NtCreateFileFn>(real);
    return reinterpret_cast<FARPROC>(&RecordNtCreate);
  }
  return real;
}

// Records, while it lives, every attribute, security, deletion and listing call of this program.
class CallLog {
 public:
  explicit CallLog(CallMode mode = CallMode::kPassThrough, Opens opens = Opens::kRelative)
      : attributes_("KERNEL32.dll", "SetFileAttributesW",
                    reinterpret_cast<void*>(&RecordSetAttributes)),
        security_("ADVAPI32.dll", "SetFileSecurityW", reinterpret_cast<void*>(&RecordSetSecurity)),
        objectSecurity_("ADVAPI32.dll", "SetKernelObjectSecurity",
                        reinterpret_cast<void*>(&RecordSetObjectSecurity)),
        deleteFile_("KERNEL32.dll", "DeleteFileW", reinterpret_cast<void*>(&RecordDeleteFile)),
        removeDirectory_("KERNEL32.dll", "RemoveDirectoryW",
                         reinterpret_cast<void*>(&RecordRemoveDirectory)),
        getProcAddress_("KERNEL32.dll", "GetProcAddress",
                        reinterpret_cast<void*>(&RecordGetProcAddress)),
        createFile_("KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(&RecordCreateFile)),
        objectSecurityRead_("ADVAPI32.dll", "GetKernelObjectSecurity",
                            reinterpret_cast<void*>(&ReportSavedOwner)) {
    EXPECT_TRUE(attributes_.installed() && security_.installed() &&
                objectSecurity_.installed() && deleteFile_.installed() &&
                removeDirectory_.installed() &&
                getProcAddress_.installed() && createFile_.installed() &&
                objectSecurityRead_.installed());
    g_getObjectSecurity = objectSecurityRead_.original<decltype(g_getObjectSecurity)>();
    g_createFile = createFile_.original<decltype(g_createFile)>();
    g_setAttributes = attributes_.original<decltype(g_setAttributes)>();
    g_setSecurity = security_.original<decltype(g_setSecurity)>();
    g_setObjectSecurity = objectSecurity_.original<decltype(g_setObjectSecurity)>();
    g_deleteFile = deleteFile_.original<decltype(g_deleteFile)>();
    g_removeDirectory = removeDirectory_.original<decltype(g_removeDirectory)>();
    g_getProcAddress = getProcAddress_.original<decltype(g_getProcAddress)>();
    g_mode = mode;
    g_opens = opens;
    g_calls = &calls_;
    g_openLog = &opens_;
  }
  ~CallLog() {
    g_calls = nullptr;
    g_openLog = nullptr;
    g_mode = CallMode::kPassThrough;
    g_opens = Opens::kRelative;
  }

  const std::vector<Call>& calls() const { return calls_; }
  const std::vector<Open>& opens() const { return opens_; }
  // The operations made on one path, in order (searches left out).
  std::vector<std::string> OpsOn(const std::wstring& path) const {
    std::vector<std::string> out;
    for (const Call& call : calls_)
      if (call.path == path && call.op != "find") out.push_back(call.op);
    return out;
  }
  // The changes made on path or anything below it (searches left out).
  std::vector<Call> ChangesAtOrBelow(const std::wstring& path) const {
    std::vector<Call> out;
    for (const Call& call : calls_) {
      if (call.op == "find") continue;
      if (call.path == path || call.path.compare(0, path.size() + 1, path + L"\\") == 0)
        out.push_back(call);
    }
    return out;
  }
  std::string Dump() const {
    std::string out;
    for (const Call& call : calls_)
      out += call.op + " " + Narrow(call.path) + " " + Narrow(call.detail) + "\n";
    return out;
  }

 private:
  std::vector<Call> calls_;
  std::vector<Open> opens_;
  tw_test::ScopedImportHook attributes_;
  tw_test::ScopedImportHook security_;
  tw_test::ScopedImportHook objectSecurity_;
  tw_test::ScopedImportHook deleteFile_;
  tw_test::ScopedImportHook removeDirectory_;
  tw_test::ScopedImportHook getProcAddress_;
  tw_test::ScopedImportHook createFile_;
  tw_test::ScopedImportHook objectSecurityRead_;
};

// Keeps the process token's privileges as they were before a test.
class PrivilegeSnapshot {
 public:
  PrivilegeSnapshot() {
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES | TOKEN_DUPLICATE,
                     &token_);
    saved_.resize(8192);
    DWORD got = 0;
    GetTokenInformation(token_, TokenPrivileges, saved_.data(), static_cast<DWORD>(saved_.size()),
                        &got);
    auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(saved_.data());
    for (DWORD i = 0; i < list->PrivilegeCount; ++i)
      list->Privileges[i].Attributes &= SE_PRIVILEGE_ENABLED;
  }
  ~PrivilegeSnapshot() {
    AdjustTokenPrivileges(token_, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(saved_.data()), 0,
                          nullptr, nullptr);
    CloseHandle(token_);
  }
  HANDLE token() const { return token_; }

 private:
  HANDLE token_ = nullptr;
  std::vector<BYTE> saved_;
};

// A token without the restore privilege. Wine's prefix token holds backup, restore and
// take-ownership, so enabling them never answers as such a token does on Windows: the
// adjustment succeeds for the privileges it holds, reports only those in the previous state, and
// sets ERROR_NOT_ALL_ASSIGNED. While it lives, AdjustTokenPrivileges answers that way.
decltype(&AdjustTokenPrivileges) g_adjustPrivileges = nullptr;
BOOL WINAPI AdjustWithoutRestore(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES wanted,
                                 DWORD previousBytes, PTOKEN_PRIVILEGES previous,
                                 PDWORD returnedBytes) {
  LUID restore = {};
  LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &restore);
  if (disableAll || wanted == nullptr)
    return g_adjustPrivileges(token, disableAll, wanted, previousBytes, previous, returnedBytes);
  std::vector<BYTE> copy(sizeof(TOKEN_PRIVILEGES) +
                         wanted->PrivilegeCount * sizeof(LUID_AND_ATTRIBUTES));
  auto* held = reinterpret_cast<TOKEN_PRIVILEGES*>(copy.data());
  bool lacking = false;
  for (DWORD i = 0; i < wanted->PrivilegeCount; ++i) {
    const LUID& luid = wanted->Privileges[i].Luid;
    if (luid.LowPart == restore.LowPart && luid.HighPart == restore.HighPart)
      lacking = true;
    else
      held->Privileges[held->PrivilegeCount++] = wanted->Privileges[i];
  }
  if (!g_adjustPrivileges(token, FALSE, held, previousBytes, previous, returnedBytes))
    return FALSE;
  SetLastError(lacking ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
  return TRUE;
}

class TokenWithoutRestore {
 public:
  TokenWithoutRestore()
      : hook_("ADVAPI32.dll", "AdjustTokenPrivileges",
              reinterpret_cast<void*>(&AdjustWithoutRestore)) {
    EXPECT_TRUE(hook_.installed());
    g_adjustPrivileges = hook_.original<decltype(g_adjustPrivileges)>();
  }

 private:
  tw_test::ScopedImportHook hook_;
};

const std::wstring kGenericAll = L"10000000";

// ---- RemoveFolder on real trees -----------------------------------------------------------

class RemoveFolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = L"C:\\tw_test\\fr_tree";
    RemoveScratch(root_);
    RemoveScratch(outside_);
    tw_test::MakeFolders(root_);
  }
  void TearDown() override {
    RemoveScratch(root_);
    RemoveScratch(outside_);
  }

  void RemovesNestedAndReadOnlyEntries(bool dispositionEx);

  // A failed ownership takeover disables every privilege of the process: restored afterwards.
  PrivilegeSnapshot privileges_;
  std::wstring root_;
  const std::wstring outside_ = L"C:\\tw_test\\fr_outside";
};

// The owner and access list of path as the platform reports them, in the recorded form.
std::wstring ReadSecurity(const std::wstring& path) {
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  if (!GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    return L"<unreadable>";
  }
  std::vector<Call> calls;
  std::vector<Call>* saved = g_calls;
  CallMode mode = g_mode;
  g_calls = &calls;
  g_mode = CallMode::kBlockChanges;  // reading only: no ownership is tracked from here
  RecordSecurity(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer.data());
  g_calls = saved;
  g_mode = mode;
  return calls[0].detail + L" | " + calls[1].detail;
}

// The owner and access list a recorded write set, in ReadSecurity's form; empty when the
// calls from index first on hold no such pair.
std::wstring WrittenSecurity(const std::vector<Call>& calls, const std::wstring& path,
                             size_t first) {
  std::wstring owner, list;
  for (size_t i = first; i < calls.size(); ++i) {
    if (calls[i].path != path) continue;
    if (calls[i].op == "owner") owner = calls[i].detail;
    if (calls[i].op == "dacl") list = calls[i].detail;
  }
  return owner.empty() || list.empty() ? L"" : owner + L" | " + list;
}

// Where the platform deletes a read-only entry as it is (see g_dispositionEx), its attribute is
// never touched; elsewhere it is cleared for the deletion.
TEST_F(RemoveFolderTree, RemovesNestedAndReadOnlyEntriesChangingNoSecurity) {
  for (bool dispositionEx : {false, true}) {
    SCOPED_TRACE(dispositionEx ? "deletes read-only entries as they are" : "cannot");
    g_dispositionEx = dispositionEx;
    tw_test::MakeFolders(root_);
    RemovesNestedAndReadOnlyEntries(dispositionEx);
    g_dispositionEx = false;
  }
}

void RemoveFolderTree::RemovesNestedAndReadOnlyEntries(bool dispositionEx) {
  tw_test::MakeFolders(root_ + L"\\sub\\deeper");
  tw_test::MakeFolders(root_ + L"\\rosub");
  ASSERT_TRUE(WriteTextFile(root_ + L"\\ro.txt", "read-only"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\deeper\\f.txt", "nested"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\rosub\\inner.txt", "read-only inside read-only"));
  for (const wchar_t* name : {L"\\ro.txt", L"\\rosub\\inner.txt", L"\\rosub", L""})
    SetFileAttributesW((root_ + name).c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(IsReadOnly(root_ + L"\\ro.txt"));
  const std::vector<std::wstring> privileges = EnabledPrivileges();

  CallLog log;
  RemoveFolder(root_.c_str());

  EXPECT_FALSE(FolderExists(root_)) << log.Dump();
  // Deleted as they are; a read-only file has the attribute cleared first where the platform
  // cannot delete it as it is. No owner or access list is written anywhere: nothing refused a
  // deletion for lack of access.
  const std::vector<std::string> readOnlyOps =
      dispositionEx ? std::vector<std::string>{"delete"} : std::vector<std::string>{"attr", "delete"};
  EXPECT_EQ(readOnlyOps, log.OpsOn(root_ + L"\\ro.txt"));
  EXPECT_EQ(readOnlyOps, log.OpsOn(root_ + L"\\rosub\\inner.txt"));
  EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(root_ + L"\\sub\\deeper\\f.txt"));
  EXPECT_EQ((std::vector<std::string>{"rmdir"}), log.OpsOn(root_ + L"\\sub\\deeper"));
  EXPECT_EQ((std::vector<std::string>{"rmdir"}), log.OpsOn(root_));
  for (const Call& call : log.calls())
    EXPECT_TRUE(call.op != "owner" && call.op != "dacl") << log.Dump();
  // The privileges the removal enabled for itself are put back as they were.
  EXPECT_EQ(privileges, EnabledPrivileges());
}

TEST_F(RemoveFolderTree, FileHeldOpenStaysWithItsParentsAsTheyWereTheRestGoes) {
  tw_test::MakeFolders(root_ + L"\\keep\\deep");
  tw_test::MakeFolders(root_ + L"\\gone\\inner");
  const std::wstring held = root_ + L"\\keep\\deep\\held.txt";
  ASSERT_TRUE(WriteTextFile(held, "in use"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\keep\\other.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\keep\\deep\\sibling.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\gone\\inner\\x.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\top.txt", "x"));
  SetFileAttributesW(held.c_str(), FILE_ATTRIBUTE_READONLY);
  const std::vector<std::wstring> staying = {held, root_ + L"\\keep\\deep", root_ + L"\\keep",
                                             root_};
  std::vector<std::wstring> before;
  for (const std::wstring& path : staying) before.push_back(ReadSecurity(path));
  // Opened without delete sharing, as a running program holds its files.
  HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);

  CallLog log;
  RemoveFolder(root_.c_str());
  CloseHandle(file);

  EXPECT_TRUE(FileExists(held));
  EXPECT_TRUE(IsReadOnly(held));
  EXPECT_TRUE(FolderExists(root_ + L"\\keep\\deep"));
  EXPECT_TRUE(FolderExists(root_));
  EXPECT_FALSE(FileExists(root_ + L"\\keep\\deep\\sibling.txt"));
  EXPECT_FALSE(FileExists(root_ + L"\\keep\\other.txt"));
  EXPECT_FALSE(FileExists(root_ + L"\\top.txt"));
  EXPECT_FALSE(FolderExists(root_ + L"\\gone"));
  // What stays keeps its owner, access list and attributes: no owner or access-list write, and
  // the read-only bit of the file in use was put back after the deletion failed.
  for (size_t i = 0; i < staying.size(); ++i) {
    SCOPED_TRACE(Narrow(staying[i]));
    for (const std::string& op : log.OpsOn(staying[i])) EXPECT_TRUE(op != "owner" && op != "dacl");
    EXPECT_EQ(before[i], ReadSecurity(staying[i]));
  }
}

// Entries whose deletion is refused for lack of access are taken over, and given back their
// owner and access list when they still cannot go (see g_closedPrefix); each under a token with
// and without the restore privilege (without it, only an owner the token may hold itself can
// be written back, so an entry of another owner is not taken over at all).
TEST_F(RemoveFolderTree, EntriesClosedToTheAccountAreTakenOverOnlyToBeDeleted) {
  const std::wstring otherUser = L"S-1-5-21-1-2-3-1001";
  const std::wstring administrators = L"S-1-5-32-544";  // a group of the token that may own
  struct Case {
    const wchar_t* name;
    bool folder;
    bool readOnly;
    bool inUse;  // held open without delete sharing (a folder: a file in it)
    std::wstring owner;  // the owner its security reports; empty: the running user
    std::vector<std::string> ops;
  } cases[] = {
      {L"locked.txt", false, false, false, L"", {"owner", "dacl", "delete"}},
      {L"locked_ro.txt", false, true, false, L"", {"owner", "dacl", "attr", "delete"}},
      // Cleared, not deleted, set again; then the saved owner and list are written back.
      {L"locked_held.txt", false, true, true, L"",
       {"owner", "dacl", "attr", "attr", "owner", "dacl"}},
      // A folder that cannot even be listed: taken over, emptied and removed.
      {L"locked_dir", true, false, false, L"", {"owner", "dacl", "rmdir"}},
      // Emptied as far as it can be, then given back its owner and list.
      {L"locked_dir_held", true, false, true, L"", {"owner", "dacl", "rmdir", "owner", "dacl"}},
      // Read-only as well (reported by the substituted attribute query, see
      // g_readOnlyFolderName): the attribute is cleared for the deletion and set again.
      {L"locked_rodir_held", true, true, true, L"",
       {"owner", "dacl", "attr", "rmdir", "attr", "owner", "dacl"}},
      // Owned by another user: taken over only with the restore privilege.
      {L"locked_other.txt", false, false, false, otherUser, {"owner", "dacl", "delete"}},
      {L"locked_other_held.txt", false, false, true, otherUser,
       {"owner", "dacl", "owner", "dacl"}},
      // Owned by a group the token may make owner: taken over either way.
      {L"locked_admins_held.txt", false, false, true, administrators,
       {"owner", "dacl", "owner", "dacl"}},
      // The takeover's access list is refused after its owner was written: both go back.
      {L"locked_nolist.txt", false, false, false, L"", {"owner", "dacl", "owner", "dacl"}},
  };
  const std::wstring user = TokenUserSid();
  for (bool restoreHeld : {true, false}) {
    SCOPED_TRACE(restoreHeld ? "restore privilege held" : "restore privilege lacking");
    RemoveScratch(root_);
    tw_test::MakeFolders(root_);
    std::vector<HANDLE> held;
    std::map<std::wstring, std::wstring> before;
    g_savedOwners.clear();
    for (const Case& c : cases) {
      const std::wstring path = root_ + L"\\" + c.name;
      std::wstring file = path;
      if (c.folder) {
        tw_test::MakeFolders(path);
        file = path + L"\\inside.txt";
      }
      ASSERT_TRUE(WriteTextFile(file, "x"));
      if (c.readOnly) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
      if (c.inUse) {
        held.push_back(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(INVALID_HANDLE_VALUE, held.back());
      }
      before[path] = ReadSecurity(path);
      if (!c.owner.empty()) {
        g_savedOwners[c.name] = c.owner;
        before[path] = c.owner + before[path].substr(before[path].find(L" | "));
      }
    }
    ASSERT_FALSE(Contains(EnabledPrivileges(), L"SeRestorePrivilege"));
    const std::vector<std::wstring> privileges = EnabledPrivileges();

    g_closedPrefix = L"locked";
    g_ownedByUs.clear();
    g_readOnlyFolderName = L"locked_rodir_held";
    g_readOnlyFolderSet = true;
    {
      std::unique_ptr<TokenWithoutRestore> token;
      if (!restoreHeld) token.reset(new TokenWithoutRestore);
      CallLog log;
      tw_test::TraceCapture capture;
      RemoveFolder(root_.c_str());
      g_closedPrefix = nullptr;
      g_readOnlyFolderName = nullptr;
      for (HANDLE handle : held) CloseHandle(handle);
      EXPECT_TRUE(capture.lines().empty());  // every write-back succeeded

      for (const Case& c : cases) {
        const std::wstring path = root_ + L"\\" + c.name;
        SCOPED_TRACE(Narrow(path));
        const bool takenOver = restoreHeld || c.owner != otherUser;
        if (!takenOver) {
          // Nothing written: the entry stays as it was.
          EXPECT_TRUE(log.OpsOn(path).empty()) << log.Dump();
          EXPECT_TRUE(c.folder ? FolderExists(path) : FileExists(path));
          continue;
        }
        EXPECT_EQ(c.ops, log.OpsOn(path)) << log.Dump();
        std::vector<Call> onPath;
        for (const Call& call : log.calls())
          if (call.path == path && call.op != "find") onPath.push_back(call);
        ASSERT_GE(onPath.size(), 2u);
        // The takeover: the running account as owner, with the one full-access entry.
        EXPECT_EQ(user + L" | 0 " + kGenericAll + L" " + user + L" flags 0;",
                  onPath[0].detail + L" | " + onPath[1].detail);
        const bool stays = c.ops.back() == "dacl";
        EXPECT_EQ(stays, c.folder ? FolderExists(path) : FileExists(path));
        if (!stays) continue;
        const bool readOnlyNow = c.folder ? c.readOnly && g_readOnlyFolderSet : IsReadOnly(path);
        EXPECT_EQ(c.readOnly, readOnlyNow);
        // The last writes give back the saved owner, then the saved list, as two writes; and
        // that is what it has now.
        const Call& owner = onPath[onPath.size() - 2];
        const Call& list = onPath.back();
        EXPECT_EQ("owner", owner.op);
        EXPECT_LT(owner.call, list.call);
        EXPECT_EQ(before[path], WrittenSecurity(onPath, path, 2));
        if (c.owner.empty()) {
          EXPECT_EQ(before[path], ReadSecurity(path));
        }
      }
    }
    EXPECT_EQ(privileges, EnabledPrivileges());
  }
}

TEST_F(RemoveFolderTree, FailedOwnerWriteChangesNothingAndLeavesThePrivilegesAsTheyWere) {
  const std::wstring locked = root_ + L"\\locked.txt";
  ASSERT_TRUE(WriteTextFile(locked, "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\open.txt", "x"));
  const std::vector<std::wstring> privileges = EnabledPrivileges();
  ASSERT_TRUE(Contains(privileges, L"SeChangeNotifyPrivilege"));

  g_closedPrefix = L"locked";
  g_ownedByUs.clear();
  CallLog log(CallMode::kFailSecurity);
  RemoveFolder(root_.c_str());
  g_closedPrefix = nullptr;

  EXPECT_EQ((std::vector<std::string>{"owner"}), log.OpsOn(locked)) << log.Dump();
  EXPECT_TRUE(FileExists(locked));
  EXPECT_FALSE(FileExists(root_ + L"\\open.txt"));
  EXPECT_EQ(privileges, EnabledPrivileges());
}

TEST_F(RemoveFolderTree, RefusedWriteBackIsTracedAndTheOtherHalfStillWritten) {
  const std::wstring locked = root_ + L"\\locked.txt";
  ASSERT_TRUE(WriteTextFile(locked, "x"));
  // Only the takeover's owner write succeeds: its access list and both write-backs are refused.
  g_closedPrefix = L"locked";
  g_ownedByUs.clear();
  g_closedWritesLeft = 1;
  tw_test::TraceCapture capture;
  CallLog log;
  RemoveFolder(root_.c_str());
  g_closedPrefix = nullptr;
  g_closedWritesLeft = -1;

  EXPECT_EQ((std::vector<std::string>{"owner", "dacl", "owner", "dacl"}), log.OpsOn(locked))
      << log.Dump();
  EXPECT_EQ((std::vector<std::wstring>{
                kTag + L"RemoveFolder, owner of \"" + locked + L"\" not restored\n",
                kTag + L"RemoveFolder, access list of \"" + locked + L"\" not restored\n"}),
            capture.lines());
  EXPECT_TRUE(FileExists(locked));
}

TEST_F(RemoveFolderTree, PrivilegesArePutBackUnderATokenThatLacksOne) {
  // Under a token without the restore privilege the others are still enabled for the removal,
  // and afterwards exactly the privileges enabled before are enabled: also one of the three
  // that was enabled already.
  for (bool backupBefore : {false, true}) {
    SCOPED_TRACE(backupBefore ? "backup enabled before" : "none of the three enabled before");
    tw_test::MakeFolders(root_ + L"\\sub");
    ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\f.txt", "x"));
    ASSERT_FALSE(Contains(EnabledPrivileges(), L"SeRestorePrivilege"));
    if (backupBefore) SetPrivilege(privileges_.token(), SE_BACKUP_NAME, FALSE);
    const std::vector<std::wstring> before = EnabledPrivileges();
    ASSERT_EQ(backupBefore, Contains(before, L"SeBackupPrivilege"));
    {
      TokenWithoutRestore token;
      RemoveFolder(root_.c_str());
    }
    EXPECT_FALSE(FolderExists(root_));
    EXPECT_EQ(before, EnabledPrivileges());
  }
}

TEST_F(RemoveFolderTree, LinkToFolderOutsideIsNeitherFollowedNorChanged) {
  // A real Unix symbolic link, which Wine lists as a folder and reparse point (0x410).
  tw_test::MakeFolders(outside_ + L"\\sub");
  ASSERT_TRUE(WriteTextFile(outside_ + L"\\a.txt", "outside"));
  ASSERT_TRUE(WriteTextFile(outside_ + L"\\sub\\b.txt", "outside, nested"));
  SetFileAttributesW((outside_ + L"\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(WriteTextFile(root_ + L"\\plain.txt", "x"));
  const std::wstring link = root_ + L"\\link";
  ASSERT_TRUE(MakeUnixLink(outside_, link));
  ASSERT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            ListedAttributes(link));

  CallLog log;
  RemoveFolder(root_.c_str());

  EXPECT_EQ("outside", tw_test::ReadTextFile(outside_ + L"\\a.txt"));
  EXPECT_TRUE(IsReadOnly(outside_ + L"\\a.txt"));
  EXPECT_EQ("outside, nested", tw_test::ReadTextFile(outside_ + L"\\sub\\b.txt"));
  EXPECT_FALSE(FileExists(root_ + L"\\plain.txt"));
  // Nothing is changed through the link. Wine opens such a link as its target (it has no
  // reparse points), which the removal sees as a name that leads elsewhere and leaves alone;
  // Windows reports the link on the handle, and only the link goes (see the next test).
  EXPECT_TRUE(log.ChangesAtOrBelow(outside_).empty()) << log.Dump();
  EXPECT_TRUE(log.ChangesAtOrBelow(link).empty()) << log.Dump();
}

TEST_F(RemoveFolderTree, LinkReportedByItsHandleIsOnlyUnlinked) {
  const std::wstring junction = root_ + L"\\junction";
  tw_test::MakeFolders(junction + L"\\inner");
  ASSERT_TRUE(WriteTextFile(junction + L"\\inner\\target.txt", "behind the link"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\plain.txt", "x"));
  // Wine has no junctions: the recorded NtQueryInformationFile makes this real folder report
  // the reparse-point attribute, as a junction's handle does on Windows.
  g_junctionName = L"junction";
  CallLog log;
  RemoveFolder(root_.c_str());
  g_junctionName = nullptr;

  // The link is deleted as a link (here it is a real folder that is not empty, so it stays);
  // nothing is searched, changed or deleted behind it, and no owner or access list is written
  // on it.
  EXPECT_EQ((std::vector<std::string>{"rmdir"}), log.OpsOn(junction)) << log.Dump();
  EXPECT_TRUE(log.ChangesAtOrBelow(junction + L"\\inner").empty()) << log.Dump();
  for (const Call& call : log.calls())
    EXPECT_NE(0u, call.path.find(junction + L"\\")) << call.op << " " << Narrow(call.path);
  EXPECT_EQ("behind the link", tw_test::ReadTextFile(junction + L"\\inner\\target.txt"));
  EXPECT_FALSE(FileExists(root_ + L"\\plain.txt"));
}

TEST_F(RemoveFolderTree, FolderThatIsItselfALinkIsRefused) {
  // The install folder comes from a shortcut; it may itself be a link to a folder elsewhere:
  // here a real Unix link, and a folder whose handle reports a reparse point (as a junction's
  // does on Windows; Wine has none, see LinkReportedByItsHandleIsOnlyUnlinked).
  tw_test::MakeFolders(outside_);
  ASSERT_TRUE(WriteTextFile(outside_ + L"\\a.txt", "outside"));
  const std::wstring link = root_ + L"\\link";
  ASSERT_TRUE(MakeUnixLink(outside_, link));
  const std::wstring junction = root_ + L"\\junction";
  tw_test::MakeFolders(junction);
  ASSERT_TRUE(WriteTextFile(junction + L"\\b.txt", "behind the junction"));

  for (const std::wstring& folder : {link, junction}) {
    SCOPED_TRACE(Narrow(folder));
    g_junctionName = L"junction";
    tw_test::TraceCapture capture;
    CallLog log;
    RemoveFolder(folder.c_str());
    g_junctionName = nullptr;
    EXPECT_EQ(
        std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + folder + L"\" folder\n"},
        capture.lines());
    EXPECT_TRUE(log.calls().empty()) << log.Dump();  // not even searched
  }
  EXPECT_EQ("outside", tw_test::ReadTextFile(outside_ + L"\\a.txt"));
  EXPECT_EQ("behind the junction", tw_test::ReadTextFile(junction + L"\\b.txt"));
}

TEST_F(RemoveFolderTree, EntriesPastTheBoundOfTheGivenFolderAreRemovedToo) {
  // Folder names of 200 characters build paths beyond 1,024 characters (Wine allows them):
  // only the folder given is bounded; everything in it is listed and removed through its
  // folders' handles.
  std::wstring deep = root_;
  for (wchar_t letter : {L'a', L'b', L'c', L'd'}) deep += L"\\" + std::wstring(200, letter);
  tw_test::MakeFolders(deep);
  ASSERT_EQ(root_.size() + 4 * 201, deep.size());
  const std::wstring longFile = deep + L"\\" + std::wstring(230, L'z');  // over 1,024
  const std::wstring shortFile = deep + L"\\small.txt";                    // fits
  ASSERT_TRUE(WriteTextFile(longFile, "long"));
  ASSERT_TRUE(WriteTextFile(shortFile, "x"));
  // A folder whose own path fits (1,020 characters) but no entry's in it does; and one
  // beyond, read-only files in both.
  const std::wstring edge = deep + L"\\" + std::wstring(1020 - deep.size() - 1, L'e');
  ASSERT_EQ(1020u, edge.size());
  const std::wstring beyond = edge + L"\\" + std::wstring(200, L'f') + L"\\g";
  tw_test::MakeFolders(beyond);
  ASSERT_TRUE(WriteTextFile(edge + L"\\inside.txt", "x"));
  ASSERT_TRUE(WriteTextFile(beyond + L"\\ro.txt", "x"));
  SetFileAttributesW((beyond + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(IsReadOnly(beyond + L"\\ro.txt"));

  CallLog log;
  RemoveFolder(root_.c_str());

  EXPECT_FALSE(FolderExists(root_)) << log.Dump();
  EXPECT_EQ((std::vector<std::string>{"attr", "delete"}), log.OpsOn(beyond + L"\\ro.txt"));
  EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(longFile));
  EXPECT_EQ((std::vector<std::string>{"rmdir"}), log.OpsOn(beyond));
  // No call used a cut form of a path: every path the removal used is a whole entry.
  for (const std::wstring& whole : {longFile, beyond + L"\\ro.txt"}) {
    for (const Call& call : log.calls()) {
      const bool prefix = whole.compare(0, call.path.size(), call.path) == 0;
      const bool cut =
          prefix && call.path.size() < whole.size() && whole[call.path.size()] != L'\\';
      EXPECT_FALSE(cut) << call.op << " " << Narrow(call.path);
    }
  }
}

TEST_F(RemoveFolderTree, FolderWhoseSearchCannotStartIsLeftUnchanged) {
  tw_test::MakeFolders(root_ + L"\\sub");
  ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\f.txt", "x"));
  SetFileAttributesW((root_ + L"\\sub\\f.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  CallLog log(CallMode::kFailSearch);
  RemoveFolder(root_.c_str());

  EXPECT_EQ((std::vector<std::string>{"find"}), [&] {
    std::vector<std::string> ops;
    for (const Call& call : log.calls()) ops.push_back(call.op);
    return ops;
  }()) << log.Dump();  // no attribute, owner, access-list or deletion call at all
  EXPECT_TRUE(FileExists(root_ + L"\\sub\\f.txt"));
  EXPECT_TRUE(IsReadOnly(root_ + L"\\sub\\f.txt"));
}

// The same removals with entries opened relative to their folder's handle and, as on a system
// without relative opens, by path: neither way may reach outside the tree.
using RemoveFolderAttack = RemoveFolderTree;

// Swaps root\sub for a link to the outside folder while the removal runs: the real folder is
// moved aside and a Unix symbolic link takes its name, right after the listing of g_swapWhen
// started (root: the listing named a plain folder) or right before it starts (root\sub: the
// folder was opened, its path now names the link).
std::wstring g_swapWhen;
std::wstring g_swapFolder;
std::wstring g_swapTarget;
bool g_swapped = false;
void SwapAroundListing(const std::wstring& folder, bool before) {
  if (g_swapped || folder != g_swapWhen || before != (g_swapWhen == g_swapFolder)) return;
  g_swapped = MoveFileW(g_swapFolder.c_str(), (g_swapFolder + L"_moved").c_str()) &&
              MakeUnixLink(g_swapTarget, g_swapFolder);
}

TEST_F(RemoveFolderAttack, FolderSwappedForALinkAfterTheListingIsNotFollowed) {
  for (bool whileListingRoot : {true, false}) {
    SCOPED_TRACE(whileListingRoot ? "swapped while root is listed" : "swapped before sub is listed");
    RemoveScratch(root_);
    RemoveScratch(outside_);
    tw_test::MakeFolders(root_ + L"\\sub");
    ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\own.txt", "inside"));
    tw_test::MakeFolders(outside_ + L"\\deeper");
    ASSERT_TRUE(WriteTextFile(outside_ + L"\\victim.txt", "outside"));
    ASSERT_TRUE(WriteTextFile(outside_ + L"\\deeper\\victim.txt", "outside, nested"));
    SetFileAttributesW((outside_ + L"\\victim.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    CallLog log;
    g_swapFolder = root_ + L"\\sub";
    g_swapWhen = whileListingRoot ? root_ : g_swapFolder;
    g_swapTarget = outside_;
    g_swapped = false;
    g_aroundListing = &SwapAroundListing;
    RemoveFolder(root_.c_str());
    g_aroundListing = nullptr;
    ASSERT_TRUE(g_swapped);
    const std::vector<Open> opens = log.opens();

    EXPECT_EQ("outside", tw_test::ReadTextFile(outside_ + L"\\victim.txt"));
    EXPECT_TRUE(IsReadOnly(outside_ + L"\\victim.txt"));
    EXPECT_EQ("outside, nested", tw_test::ReadTextFile(outside_ + L"\\deeper\\victim.txt"));
    // Wine names a handle by the path it was opened under, so the calls on the folder moved
    // while open are recorded under the link's name (they reach the moved folder): checked only
    // where it was not opened before the swap.
    if (whileListingRoot) {
      EXPECT_TRUE(log.ChangesAtOrBelow(outside_).empty()) << log.Dump();
      EXPECT_TRUE(log.ChangesAtOrBelow(root_ + L"\\sub").empty()) << log.Dump();
    }
    // The folder listed is the folder opened: nothing the link's target holds is even named.
    for (const Open& open : opens) {
      EXPECT_EQ(std::wstring::npos, open.path.find(L"victim")) << Narrow(open.path);
      EXPECT_EQ(std::wstring::npos, open.path.find(L"deeper")) << Narrow(open.path);
    }
  }
}

// A read-only name shares its attribute with the outside name: it goes only where the platform
// deletes it as it is (see g_dispositionEx); elsewhere it stays, and its folders with it.
TEST_F(RemoveFolderAttack, HardLinkToAFileOutsideLosesOnlyItsName) {
  for (bool dispositionEx : {false, true}) {
    SCOPED_TRACE(dispositionEx ? "deletes read-only entries as they are" : "cannot");
    RemoveScratch(root_);
    RemoveScratch(outside_);
    tw_test::MakeFolders(outside_);
    tw_test::MakeFolders(root_ + L"\\nested\\deeper");
    ASSERT_TRUE(WriteTextFile(outside_ + L"\\shared.txt", "outside"));
    ASSERT_TRUE(WriteTextFile(outside_ + L"\\shared_ro.txt", "outside, read-only"));
    SetFileAttributesW((outside_ + L"\\shared_ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    const std::wstring linkRo = root_ + L"\\nested\\deeper\\link_ro.txt";
    ASSERT_TRUE(CreateHardLinkW((root_ + L"\\link.txt").c_str(),
                                (outside_ + L"\\shared.txt").c_str(), nullptr));
    ASSERT_TRUE(
        CreateHardLinkW(linkRo.c_str(), (outside_ + L"\\shared_ro.txt").c_str(), nullptr));
    ASSERT_TRUE(WriteTextFile(root_ + L"\\own.txt", "x"));

    g_dispositionEx = dispositionEx;
    CallLog log;
    RemoveFolder(root_.c_str());
    g_dispositionEx = false;

    // The shared files keep their data, attributes and security: no attribute, owner or
    // access-list change on either name. A name is only deleted.
    EXPECT_EQ("outside", tw_test::ReadTextFile(outside_ + L"\\shared.txt"));
    EXPECT_EQ("outside, read-only", tw_test::ReadTextFile(outside_ + L"\\shared_ro.txt"));
    EXPECT_TRUE(IsReadOnly(outside_ + L"\\shared_ro.txt"));
    EXPECT_TRUE(log.ChangesAtOrBelow(outside_).empty()) << log.Dump();
    EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(root_ + L"\\link.txt"))
        << log.Dump();
    EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(linkRo)) << log.Dump();
    EXPECT_FALSE(FileExists(root_ + L"\\link.txt"));
    EXPECT_FALSE(FileExists(root_ + L"\\own.txt"));
    EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(root_ + L"\\own.txt"))
        << log.Dump();
    EXPECT_EQ(!dispositionEx, FileExists(linkRo));
    EXPECT_EQ(!dispositionEx, FolderExists(root_ + L"\\nested\\deeper"));
    EXPECT_EQ(!dispositionEx, FolderExists(root_));
  }
}

// Wine has no junctions, so following one cannot be seen by its effect: every open of an entry
// is checked for the option that keeps a final link from being followed.
TEST_F(RemoveFolderAttack, EveryEntryIsOpenedWithoutFollowingALink) {
  tw_test::MakeFolders(root_ + L"\\sub\\deeper");
  ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\deeper\\f.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\ro.txt", "x"));
  SetFileAttributesW((root_ + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  CallLog log;
  RemoveFolder(root_.c_str());

  EXPECT_FALSE(FolderExists(root_));
  int opens = 0;
  for (const Open& open : log.opens()) {
    if (open.path != root_ && open.path.compare(0, root_.size() + 1, root_ + L"\\") != 0) continue;
    ++opens;
    SCOPED_TRACE(Narrow(open.path));
    const DWORD noFollow = open.relative ? kFileOpenReparsePoint : FILE_FLAG_OPEN_REPARSE_POINT;
    EXPECT_NE(0u, open.options & noFollow);
    // The folder given is opened by its path; everything in it relative to its folder.
    if (open.path != root_) {
      EXPECT_TRUE(open.relative);
    }
  }
  EXPECT_GE(opens, 6);  // the root, two folders, two files, and their reopens
}

// Without the relative open nothing can be reached through its folder's handle: the removal
// is refused with its trace, and nothing is changed.
TEST_F(RemoveFolderTree, WithoutRelativeOpensNothingIsRemoved) {
  tw_test::MakeFolders(root_ + L"\\sub");
  ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\f.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\own.txt", "x"));

  tw_test::TraceCapture capture;
  CallLog log(CallMode::kPassThrough, Opens::kNone);
  RemoveFolder(root_.c_str());

  EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + root_ + L"\" folder\n"},
            capture.lines());
  EXPECT_TRUE(log.calls().empty()) << log.Dump();
  EXPECT_TRUE(FileExists(root_ + L"\\sub\\f.txt"));
  EXPECT_TRUE(FileExists(root_ + L"\\own.txt"));
}

// ---- What a caller's approval sees of the opened folder ------------------------------------

std::wstring Upper(std::wstring text);

// An approval that runs query on the folder as opened and then refuses it, so that nothing is
// removed and the queries see the folder exactly as the removal would.
class QueryingApproval : public tw::FolderApproval {
 public:
  explicit QueryingApproval(std::function<void(const tw::OpenedFolder&)> query)
      : query_(std::move(query)) {}
  const wchar_t* Refusal(const tw::OpenedFolder& folder) override {
    ++asked_;
    query_(folder);
    return L"asked";
  }
  int asked() const { return asked_; }

 private:
  std::function<void(const tw::OpenedFolder&)> query_;
  int asked_ = 0;
};

// Runs query on root as RemoveFolderIf opens it; the refusal is traced with its reason and the
// folder stays.
void QueryOpenedFolder(const std::wstring& root,
                       std::function<void(const tw::OpenedFolder&)> query) {
  QueryingApproval approval(std::move(query));
  tw_test::TraceCapture capture;
  tw::RemoveFolderIf(root.c_str(), approval);
  EXPECT_EQ(1, approval.asked());
  EXPECT_EQ(
      std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + root + L"\" folder: asked\n"},
      capture.lines());
  EXPECT_TRUE(FolderExists(root));
}

// Where the opened folder lies against other folders: Setup's own (which must never be
// related), an install location (which must be the folder itself) and other programs' folders
// (which it must not hold).
TEST(OpenedFolder, PlacesOtherFoldersByIdentity) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_place");
  const std::wstring folder = base + L"\\Install Folder";
  tw_test::MakeFolders(folder + L"\\sub");
  tw_test::MakeFolders(base + L"\\beside");
  const std::wstring other = L"Z:\\tmp\\tw_fr_place_other";  // another volume
  tw_test::MakeFolders(other);
  wchar_t shortName[MAX_PATH] = {};
  ASSERT_NE(0u, GetShortPathNameW(folder.c_str(), shortName, MAX_PATH));
  ASSERT_NE(folder, std::wstring(shortName));

  struct Row {
    const char* name;
    std::wstring path;
    bool related;    // IsRelatedTo
    bool is;         // Is
    bool holdsOrIs;  // HoldsOrIs
  } rows[] = {
      {"drive root", L"C:\\", true, false, false},
      {"above", base, true, false, false},
      {"itself", folder, true, true, true},
      {"itself, trailing backslash and upper case", Upper(folder) + L"\\", true, true, true},
      {"itself, short name", shortName, true, true, true},
      {"below", folder + L"\\sub", true, false, true},
      {"beside", base + L"\\beside", false, false, false},
      {"another drive", other, false, false, false},
      // Cannot be placed: related (Setup's folder must be provably elsewhere), but held by no
      // one.
      {"missing", base + L"\\missing", true, false, false},
  };
  QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(row.related, opened.IsRelatedTo(row.path.c_str()));
      EXPECT_EQ(row.is, opened.Is(row.path.c_str()));
      EXPECT_EQ(row.holdsOrIs, opened.HoldsOrIs(row.path.c_str()));
    }
  });
  tw_test::RemoveTree(base);
  tw_test::RemoveTree(other);
}

TEST(OpenedFolder, HoldsOnlyARegularFileWithOneName) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_holds");
  const std::wstring folder = base + L"\\install";
  tw_test::MakeFolders(folder + L"\\AFolder.exe");
  tw_test::MakeFolders(base + L"\\outside");
  ASSERT_TRUE(WriteTextFile(folder + L"\\VoltMira.exe", "tray program"));
  ASSERT_TRUE(WriteTextFile(base + L"\\outside\\shared.exe", "another program"));
  ASSERT_TRUE(CreateHardLinkW((folder + L"\\Shared.exe").c_str(),
                              (base + L"\\outside\\shared.exe").c_str(), nullptr));
  ASSERT_TRUE(MakeUnixLink(base + L"\\outside\\shared.exe", folder + L"\\Linked.exe"));

  struct Row {
    const wchar_t* name;
    bool holds;
  } rows[] = {
      {L"VoltMira.exe", true},
      {L"VOLTMIRA.EXE", true},
      {L"Shared.exe", false},
      {L"AFolder.exe", false},
      {L"Linked.exe", false},
      {L"Missing.exe", false},
      {L"..\\outside\\shared.exe", false},
      {L"", false},
  };
  QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
    for (const Row& row : rows) {
      SCOPED_TRACE(Narrow(row.name));
      EXPECT_EQ(row.holds, opened.HoldsSingleNameFile(row.name));
    }
  });
  RemoveScratch(base);
}

// The folder's queries answer for the folder that was opened, never for one put in its place
// afterwards.
TEST(OpenedFolder, FolderSwappedInAtItsPathIsNotTheOneAsked) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_swap");
  const std::wstring folder = base + L"\\install";
  tw_test::MakeFolders(folder);
  ASSERT_TRUE(WriteTextFile(folder + L"\\readme.txt", "no program here"));

  bool swapped = false;
  QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
    // Moved aside; a folder that does hold the program takes its name.
    swapped = MoveFileW(folder.c_str(), (base + L"\\moved").c_str()) &&
              CreateDirectoryW(folder.c_str(), nullptr) &&
              WriteTextFile(folder + L"\\VoltMira.exe", "planted");
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(opened.HoldsSingleNameFile(L"VoltMira.exe"));
    EXPECT_FALSE(opened.Is(folder.c_str()));
    EXPECT_TRUE(opened.Is((base + L"\\moved").c_str()));
  });
  EXPECT_TRUE(swapped);
  tw_test::RemoveTree(base);
}

// ---- Refused and accepted folder paths ----------------------------------------------------

// RemoveFolder on path, with every change blocked so that a wrong verdict cannot harm the
// prefix; returns the traces and the calls it tried.
struct Attempt {
  std::vector<std::wstring> traces;
  std::vector<Call> calls;
};
Attempt AttemptRemoval(const wchar_t* path) {
  PrivilegeSnapshot privileges;
  Attempt attempt;
  tw_test::TraceCapture capture;
  {
    CallLog log(CallMode::kBlockChanges);
    RemoveFolder(path);
    attempt.calls = log.calls();
  }
  attempt.traces = capture.lines();
  return attempt;
}

TEST(RemoveFolderPaths, ShortPathsAreRefusedWithTheTrace) {
  for (const wchar_t* path : {L"", L"C:", L"C:\\", L"abc"}) {
    SCOPED_TRACE(Narrow(path));
    Attempt attempt = AttemptRemoval(path);
    EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + path + L"\" folder\n"},
              attempt.traces);
    EXPECT_TRUE(attempt.calls.empty());
  }
  Attempt none = AttemptRemoval(nullptr);
  EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"\" folder\n"}, none.traces);
  EXPECT_TRUE(none.calls.empty());
}

TEST(RemoveFolderPaths, FourCharacterPathIsProcessed) {
  PrivilegeSnapshot privileges;
  const std::wstring folder = L"C:\\t";
  tw_test::RemoveTree(folder);
  tw_test::MakeFolders(folder + L"\\sub");
  ASSERT_TRUE(WriteTextFile(folder + L"\\sub\\f.txt", "x"));
  tw_test::TraceCapture capture;
  RemoveFolder(folder.c_str());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(FolderExists(folder));
  tw_test::RemoveTree(folder);
}

std::wstring ShellFolder(int id) {
  wchar_t path[MAX_PATH] = {};
  return SHGetSpecialFolderPathW(nullptr, path, id, FALSE) ? path : L"";
}

std::wstring Upper(std::wstring text) {
  CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

TEST(RemoveFolderPaths, SystemFoldersProfilesAndTheirParentsAreRefused) {
  wchar_t windows[MAX_PATH], system[MAX_PATH], wow64[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  GetSystemWow64DirectoryW(wow64, MAX_PATH);
  const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
  const std::wstring profile = ShellFolder(CSIDL_PROFILE);
  const std::wstring profiles = profile.substr(0, profile.rfind(L'\\'));
  std::wstring forward = programFiles;
  for (wchar_t& c : forward)
    if (c == L'\\') c = L'/';
  const std::vector<std::wstring> refused = {
      windows,
      system,
      wow64,
      programFiles,
      ShellFolder(CSIDL_PROGRAM_FILESX86),
      ShellFolder(CSIDL_PROGRAM_FILES_COMMON),
      ShellFolder(CSIDL_PROGRAM_FILES_COMMONX86),
      ShellFolder(CSIDL_COMMON_APPDATA),
      profiles,
      profile,
      profiles + L"\\tw_someone_else",  // any user's profile root
      Upper(windows) + L"\\",           // letter case, trailing backslash
      std::wstring(windows) + L"\\\\",
      std::wstring(system) + L"\\..",  // the Windows folder again
      forward,                         // forward slashes
      std::wstring(L"c:\\.\\") + (programFiles.c_str() + 3),
      L"C:\\.",  // the root, spelt longer than 3
      L"C:\\tw_test\\..",
  };
  for (const std::wstring& path : refused) {
    SCOPED_TRACE(Narrow(path));
    ASSERT_GT(path.size(), 3u);
    Attempt attempt = AttemptRemoval(path.c_str());
    EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + path + L"\" folder\n"},
              attempt.traces);
    EXPECT_TRUE(attempt.calls.empty());
  }
}

std::wstring ShortName(const std::wstring& path) {
  wchar_t out[MAX_PATH] = {};
  return GetShortPathNameW(path.c_str(), out, MAX_PATH) ? out : L"";
}

// Only plain drive paths are acted upon. Every other spelling is refused whatever it names, here
// the Windows folder, the drive root and an ordinary scratch folder; plain spellings are then
// compared as the platform resolves them (case, separators, "..", short names, trailing dots
// and spaces).
TEST(RemoveFolderPaths, OnlyPlainDrivePathsOfUnprotectedFoldersAreActedUpon) {
  wchar_t windowsBuffer[MAX_PATH];
  GetWindowsDirectoryW(windowsBuffer, MAX_PATH);
  const std::wstring windows = windowsBuffer;        // C:\windows
  const std::wstring inWindows = windows.substr(2);  // \windows
  const std::wstring scratch = L"C:\\tw_test\\fr_spelling";
  const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
  wchar_t volume[MAX_PATH] = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\";
  GetVolumeNameForVolumeMountPointW(L"C:\\", volume, MAX_PATH);

  struct Case {
    std::wstring path;
    bool removed;
  } cases[] = {
      // Namespaces, devices, shares, volumes: never plain.
      {L"\\\\?\\" + windows, false},
      {L"\\\\.\\" + windows, false},
      {L"\\??\\" + windows, false},
      {L"\\\\?\\UNC\\localhost\\C$" + inWindows, false},
      {L"\\\\localhost\\C$" + inWindows, false},
      {L"//localhost/C$" + inWindows, false},
      {std::wstring(volume) + inWindows.substr(1), false},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1" + inWindows, false},
      {L"\\\\?\\C:\\", false},
      {L"\\\\?\\C:", false},
      {L"\\\\?\\" + scratch, false},
      // Drive-relative, rooted without a drive, relative.
      {L"C:" + inWindows.substr(1), false},
      {L"C:tw_test\\fr_spelling", false},
      {inWindows, false},
      {scratch.substr(2), false},
      {L"tw_test\\fr_spelling", false},
      // Streams and wildcards.
      {scratch + L":stream", false},
      {scratch + L"::$INDEX_ALLOCATION", false},
      {L"C:\\tw_test\\fr_spell*", false},
      // Plain spellings of protected folders and of the root.
      {Upper(windows), false},
      {L"c:/" + windows.substr(3) + L"/system32", false},
      {L"C:\\tw_test\\.." + inWindows, false},
      {windows + L".", false},
      {windows + L" ", false},
      {windows + L". \\", false},
      {ShortName(programFiles), false},
      {L"C:\\tw_test\\..\\", false},
      {L"C:/.", false},
      // Plain spellings of the scratch folder: removed.
      {scratch, true},
      {L"c:/TW_TEST/fr_spelling/", true},
      {L"C:\\tw_test\\x\\..\\fr_spelling.", true},
  };
  ASSERT_NE(L"", ShortName(programFiles));
  ASSERT_NE(programFiles, ShortName(programFiles));
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    tw_test::MakeFolders(scratch + L"\\sub");
    ASSERT_TRUE(WriteTextFile(scratch + L"\\sub\\f.txt", "x"));
    if (c.removed) {
      PrivilegeSnapshot privileges;
      tw_test::TraceCapture capture;
      RemoveFolder(c.path.c_str());
      EXPECT_TRUE(capture.lines().empty());
      EXPECT_FALSE(FolderExists(scratch));
    } else {
      Attempt attempt = AttemptRemoval(c.path.c_str());
      EXPECT_EQ(
          std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + c.path + L"\" folder\n"},
          attempt.traces);
      EXPECT_TRUE(attempt.calls.empty());
      EXPECT_TRUE(FileExists(scratch + L"\\sub\\f.txt"));
    }
  }
  tw_test::RemoveTree(scratch);
}

// A plain path that reaches a protected folder through a link among its ancestors (as
// "C:\Documents and Settings\<user>" reaches a profile on Windows) is refused by the folder the
// system resolves it to. Here a real Unix link C:\tw_test\fr_alias leads to the profiles folder.
TEST(RemoveFolderPaths, LinkAmongTheAncestorsCannotLeadIntoAProtectedFolder) {
  const std::wstring profile = ShellFolder(CSIDL_PROFILE);
  const std::wstring profiles = profile.substr(0, profile.rfind(L'\\'));
  const std::wstring sentinel = profile + L"\\tw_fr_sentinel.txt";
  ASSERT_TRUE(WriteTextFile(sentinel, "in a profile"));
  const std::wstring alias = L"C:\\tw_test\\fr_alias";
  tw_test::MakeFolders(L"C:\\tw_test");
  RemoveScratch(alias);
  ASSERT_TRUE(MakeUnixLink(profiles, alias));
  const std::wstring spelt = alias + profile.substr(profile.rfind(L'\\'));
  ASSERT_TRUE(FileExists(spelt + L"\\tw_fr_sentinel.txt"));

  Attempt attempt = AttemptRemoval(spelt.c_str());

  EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + spelt + L"\" folder\n"},
            attempt.traces);
  EXPECT_TRUE(attempt.calls.empty());
  EXPECT_TRUE(FileExists(sentinel));
  RemoveScratch(alias);
  DeleteFileW(sentinel.c_str());
}

TEST(RemoveFolderPaths, FoldersBelowProgramFilesAndOnAnotherDriveAreProcessed) {
  const std::vector<std::wstring> accepted = {
      ShellFolder(CSIDL_PROGRAM_FILES) + L"\\tw_fr_legacy",
      ShellFolder(CSIDL_PROGRAM_FILESX86) + L"\\Orvane\\tw_fr_legacy",
      L"Z:\\tmp\\tw_fr_other_drive",  // the prefix's drive for the whole Unix file system
  };
  PrivilegeSnapshot privileges;
  for (const std::wstring& folder : accepted) {
    SCOPED_TRACE(Narrow(folder));
    tw_test::RemoveTree(folder);
    tw_test::MakeFolders(folder + L"\\bin");
    ASSERT_TRUE(WriteTextFile(folder + L"\\bin\\VoltMira.exe", "x"));
    tw_test::TraceCapture capture;
    RemoveFolder(folder.c_str());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_FALSE(FolderExists(folder));
    tw_test::RemoveTree(folder);
  }
  tw_test::RemoveTree(ShellFolder(CSIDL_PROGRAM_FILESX86) + L"\\Orvane");
}

// A folder inside any system, shared or personal area is refused however it is spelt: as it
// is, with a trailing dot, by its short name, and through a link among its ancestors (which
// only the identities of the folder and its ancestors can see through).
TEST(RemoveFolderPaths, FoldersInsideProtectedAreasAreRefusedHoweverSpelt) {
  wchar_t buffer[MAX_PATH] = {};
  GetWindowsDirectoryW(buffer, MAX_PATH);
  const std::wstring windows = buffer;
  GetSystemDirectoryW(buffer, MAX_PATH);
  const std::wstring system = buffer;
  GetTempPathW(MAX_PATH, buffer);
  std::wstring temp = buffer;
  if (!temp.empty() && temp.back() == L'\\') temp.pop_back();
  const std::wstring profile = ShellFolder(CSIDL_PROFILE);
  const std::wstring profiles = profile.substr(0, profile.rfind(L'\\'));
  // A folder at the drive's root marked hidden and system, as System Volume Information is.
  const std::wstring hiddenSystem = L"C:\\tw_fr_hidden_system";
  tw_test::MakeFolders(hiddenSystem);
  ASSERT_TRUE(
      SetFileAttributesW(hiddenSystem.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  const bool keepsHiddenSystem = (GetFileAttributesW(hiddenSystem.c_str()) &
                                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) ==
                                 (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  const struct {
    const char* area;
    std::wstring folder;
  } areas[] = {
      {"Windows", windows},
      {"Fonts", ShellFolder(CSIDL_FONTS)},
      {"system folder", system},
      {"drivers", system + L"\\drivers"},
      {"Common Files", ShellFolder(CSIDL_PROGRAM_FILES_COMMON)},
      {"Common Files (x86)", ShellFolder(CSIDL_PROGRAM_FILES_COMMONX86)},
      {"ProgramData", ShellFolder(CSIDL_COMMON_APPDATA)},
      {"all-users Start menu", ShellFolder(CSIDL_COMMON_PROGRAMS)},
      {"profiles folder", profiles},
      {"profile", profile},
      {"Documents", ShellFolder(CSIDL_PERSONAL)},
      {"Desktop", ShellFolder(CSIDL_DESKTOPDIRECTORY)},
      {"AppData", ShellFolder(CSIDL_APPDATA)},
      {"Temp", temp},
      {"Public", profiles + L"\\Public"},
      {"hidden and system at the root", keepsHiddenSystem ? hiddenSystem : L""},
  };
  const std::wstring alias = L"C:\\tw_test\\fr_area_alias";
  tw_test::MakeFolders(L"C:\\tw_test");
  for (const auto& area : areas) {
    SCOPED_TRACE(area.area);
    if (area.folder.empty()) {
      ADD_FAILURE() << "this prefix keeps no hidden and system attributes on a folder";
      continue;
    }
    const std::wstring folder = area.folder + L"\\tw_fr_area";
    tw_test::MakeFolders(folder + L"\\sub");
    ASSERT_TRUE(WriteTextFile(folder + L"\\sub\\sentinel.txt", "must stay"));
    RemoveScratch(alias);
    ASSERT_TRUE(MakeUnixLink(area.folder, alias));
    std::vector<std::wstring> spellings = {folder, folder + L".", alias + L"\\tw_fr_area"};
    const std::wstring shortName = ShortName(folder);
    if (!shortName.empty() && shortName != folder) spellings.push_back(shortName);
    for (const std::wstring& spelt : spellings) {
      SCOPED_TRACE(Narrow(spelt));
      Attempt attempt = AttemptRemoval(spelt.c_str());
      EXPECT_EQ(
          std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + spelt + L"\" folder\n"},
          attempt.traces);
      EXPECT_TRUE(attempt.calls.empty());
    }
    EXPECT_EQ("must stay", tw_test::ReadTextFile(folder + L"\\sub\\sentinel.txt"));
    RemoveScratch(alias);
    tw_test::RemoveTree(folder);
  }
  SetFileAttributesW(hiddenSystem.c_str(), FILE_ATTRIBUTE_NORMAL);
  tw_test::RemoveTree(hiddenSystem);
}

// An install folder near the 1,024-character bound is placed and removed whole: the checks
// work on identities, not on a final path the platform answers only up to MAX_PATH.
TEST(RemoveFolderPaths, InstallFolderOfAboutAThousandCharactersIsRemovedCompletely) {
  PrivilegeSnapshot privileges;
  const std::wstring base = L"C:\\tw_test\\fr_deep";
  tw_test::RemoveTree(base);
  std::wstring folder = base;
  for (wchar_t letter : {L'a', L'b', L'c', L'd'}) folder += L"\\" + std::wstring(200, letter);
  folder += L"\\" + std::wstring(990 - folder.size() - 1, L'e');
  ASSERT_EQ(990u, folder.size());
  tw_test::MakeFolders(folder + L"\\bin");
  ASSERT_TRUE(WriteTextFile(folder + L"\\VoltMira.exe", "x"));
  ASSERT_TRUE(WriteTextFile(folder + L"\\bin\\driver.sys", "x"));
  SetFileAttributesW((folder + L"\\bin\\driver.sys").c_str(), FILE_ATTRIBUTE_READONLY);

  tw_test::TraceCapture capture;
  RemoveFolder(folder.c_str());

  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(FolderExists(folder));
  EXPECT_TRUE(FolderExists(folder.substr(0, folder.rfind(L'\\'))));  // only the folder given
  tw_test::RemoveTree(base);
}

// ---- TakeOwnership, GrantAccess, SetPrivilege ---------------------------------------------

class Security : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = tw_test::ScratchFolder(L"fr_security") + L"\\target.txt";
    ASSERT_TRUE(WriteTextFile(file_, "x"));
  }
  void TearDown() override { tw_test::RemoveTree(L"C:\\tw_test\\fr_security"); }

  PrivilegeSnapshot privileges_;
  std::wstring file_;
};

TEST_F(Security, SetPrivilegeEnablesTheNamedPrivilegeAndDisablesAll) {
  ASSERT_FALSE(Contains(EnabledPrivileges(), L"SeBackupPrivilege"));
  EXPECT_EQ(1, SetPrivilege(privileges_.token(), L"SeBackupPrivilege", FALSE));
  EXPECT_TRUE(Contains(EnabledPrivileges(), L"SeBackupPrivilege"));

  ASSERT_TRUE(Contains(EnabledPrivileges(), L"SeChangeNotifyPrivilege"));  // on by default
  EXPECT_EQ(1, SetPrivilege(privileges_.token(), L"ignored with the flag set", TRUE));
  EXPECT_TRUE(EnabledPrivileges().empty());
}

TEST_F(Security, SetPrivilegeRefusesUnknownNamesAndPrivilegesTheTokenLacks) {
  EXPECT_EQ(0, SetPrivilege(privileges_.token(), L"SeNoSuchPrivilege", FALSE));
  EXPECT_EQ(0, SetPrivilege(privileges_.token(), nullptr, FALSE));
  // A token without the privilege: the adjustment "succeeds" with ERROR_NOT_ALL_ASSIGNED.
  LUID_AND_ATTRIBUTES removed = {};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &removed.Luid));
  HANDLE restricted = nullptr;
  ASSERT_TRUE(CreateRestrictedToken(privileges_.token(), 0, 0, nullptr, 1, &removed, 0, nullptr,
                                    &restricted));
  EXPECT_EQ(0, SetPrivilege(restricted, SE_TAKE_OWNERSHIP_NAME, FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED), GetLastError());
  CloseHandle(restricted);
}

TEST_F(Security, TakeOwnershipWritesTheRunningAccountAndKeepsThePrivilege) {
  CallLog log;
  EXPECT_EQ(1, TakeOwnership(file_.c_str()));
  ASSERT_EQ(1u, log.calls().size()) << log.Dump();
  EXPECT_EQ("owner", log.calls()[0].op);  // the owner alone, not the access list
  EXPECT_EQ(file_, log.calls()[0].path);
  EXPECT_EQ(TokenUserSid(), log.calls()[0].detail);
  EXPECT_TRUE(Contains(EnabledPrivileges(), L"SeTakeOwnershipPrivilege"));
  EXPECT_TRUE(Contains(EnabledPrivileges(), L"SeChangeNotifyPrivilege"));
}

TEST_F(Security, FailedTakeOwnershipDisablesEveryPrivilege) {
  SetPrivilege(privileges_.token(), L"SeBackupPrivilege", FALSE);
  ASSERT_TRUE(Contains(EnabledPrivileges(), L"SeChangeNotifyPrivilege"));
  {
    // Wine accepts every owner, so the write is made to fail here.
    CallLog log(CallMode::kFailSecurity);
    EXPECT_EQ(0, TakeOwnership(file_.c_str()));
    EXPECT_EQ(1u, log.calls().size());
  }
  EXPECT_TRUE(EnabledPrivileges().empty());
  // The next success enables the take-ownership privilege only.
  EXPECT_EQ(1, TakeOwnership(file_.c_str()));
  EXPECT_EQ(std::vector<std::wstring>{L"SeTakeOwnershipPrivilege"}, EnabledPrivileges());
}

TEST_F(Security, GrantAccessWritesOneEntryForTheNamedAccount) {
  struct Case {
    std::wstring account;
    DWORD mask;
    std::wstring sid;
  } cases[] = {
      {TokenUserAccount(), GENERIC_ALL, TokenUserSid()},
      {L"BUILTIN\\Administrators", GENERIC_READ | GENERIC_EXECUTE, L"S-1-5-32-544"},
      {L"Everyone", FILE_ALL_ACCESS, L"S-1-1-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.account));
    CallLog log;
    EXPECT_EQ(1, GrantAccess(file_.c_str(), c.account.c_str(), c.mask));
    ASSERT_EQ(1u, log.calls().size()) << log.Dump();
    wchar_t mask[16];
    swprintf(mask, 16, L"%08lx", c.mask);
    EXPECT_EQ("dacl", log.calls()[0].op);  // the access list alone, replaced whole
    EXPECT_EQ(file_, log.calls()[0].path);
    EXPECT_EQ(L"0 " + std::wstring(mask) + L" " + c.sid + L" flags 0;", log.calls()[0].detail);
  }
}

TEST_F(Security, GrantAccessRefusesUnknownAndEmptyAccounts) {
  CallLog log;
  EXPECT_EQ(0, GrantAccess(file_.c_str(), L"tw_no_such_account", GENERIC_ALL));
  EXPECT_EQ(0, GrantAccess(file_.c_str(), L"", GENERIC_ALL));
  EXPECT_EQ(0, GrantAccess(file_.c_str(), nullptr, GENERIC_ALL));
  EXPECT_TRUE(log.calls().empty()) << log.Dump();
}

}  // namespace
