#include "util/folder_removal.h"

#include <shlobj.h>
#include <stdarg.h>
#include <stdio.h>

#include "util/bounded_format.h"
#include "util/debug_trace.h"
#include "util/handles.h"

namespace {

const int kPathChars = 1024;           // entry paths and the search pattern, terminator included
const int kAccountPartChars = 256;     // name and domain of the running account, each
const int kAccountChars = 2 * kAccountPartChars + 1;  // "DOMAIN\name"
const DWORD kTokenInfoBytes = 4096;
const DWORD kSidBytes = 4096;
const DWORD kLookupDomainChars = 1024;
const DWORD kAclOverheadBytes = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);

// ---- Folders that are never removed -------------------------------------------------------

// The comparable form of a path: full, long names, no trailing backslash, upper case. False
// when the path cannot be made full within the buffer.
bool NormalisePath(const wchar_t* path, wchar_t* out) {
  wchar_t full[kPathChars];
  const DWORD fullLength = GetFullPathNameW(path, kPathChars, full, nullptr);
  if (fullLength == 0 || fullLength >= static_cast<DWORD>(kPathChars)) return false;
  const DWORD longLength = GetLongPathNameW(full, out, kPathChars);
  if (longLength == 0 || longLength >= static_cast<DWORD>(kPathChars)) lstrcpyW(out, full);
  int length = lstrlenW(out);
  while (length > 0 && out[length - 1] == L'\\') out[--length] = L'\0';
  CharUpperBuffW(out, length);
  return true;
}

// True when inner is outer itself or lies below it (both normalised).
bool IsSameOrBelow(const wchar_t* inner, const wchar_t* outer) {
  const int outerLength = lstrlenW(outer);
  if (outerLength == 0 || wcsncmp(inner, outer, outerLength) != 0) return false;
  return inner[outerLength] == L'\0' || inner[outerLength] == L'\\';
}

// True when child lies directly in parent (both normalised).
bool IsDirectlyIn(const wchar_t* child, const wchar_t* parent) {
  const int parentLength = lstrlenW(parent);
  if (parentLength == 0 || wcsncmp(child, parent, parentLength) != 0) return false;
  if (child[parentLength] != L'\\' || child[parentLength + 1] == L'\0') return false;
  return wcschr(child + parentLength + 1, L'\\') == nullptr;
}

// Collects the verdict for one folder (normalised) over the system's protected folders.
class ProtectedFolderCheck {
 public:
  explicit ProtectedFolderCheck(const wchar_t* folder) : folder_(folder) {}
  bool hit() const { return hit_; }

  // The folder is refused when it is path or contains it.
  void Consider(const wchar_t* path) {
    wchar_t normalised[kPathChars];
    if (hit_ || path == nullptr || path[0] == L'\0' || !NormalisePath(path, normalised)) return;
    if (IsSameOrBelow(normalised, folder_)) hit_ = true;
  }
  // The profiles folder: refused as above, and so is every folder directly in it (a profile).
  void ConsiderProfilesFolder(const wchar_t* path) {
    Consider(path);
    wchar_t normalised[kPathChars];
    if (hit_ || path[0] == L'\0' || !NormalisePath(path, normalised)) return;
    if (IsDirectlyIn(folder_, normalised)) hit_ = true;
  }

 private:
  const wchar_t* folder_;
  bool hit_ = false;
};

// Reads a REG_SZ or REG_EXPAND_SZ path value (expanded) into out; empty when absent or too long.
void ReadPathValue(HKEY key, const wchar_t* name, wchar_t* out) {
  out[0] = L'\0';
  wchar_t raw[kPathChars + 1] = {};
  DWORD type = 0;
  DWORD bytes = kPathChars * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(raw), &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return;
  }
  raw[kPathChars] = L'\0';
  if (type == REG_SZ) {
    lstrcpynW(out, raw, kPathChars);
    return;
  }
  const DWORD expanded = ExpandEnvironmentStringsW(raw, out, kPathChars);
  if (expanded == 0 || expanded > static_cast<DWORD>(kPathChars)) out[0] = L'\0';
}

// True when folder (as given) is a system folder, a profile, or contains one of them.
bool IsProtectedFolder(const wchar_t* folder) {
  wchar_t normalised[kPathChars];
  if (!NormalisePath(folder, normalised)) return true;  // not comparable: never touched
  // A drive or share root, however it was spelt ("C:\.", "C:/").
  if (lstrlenW(normalised) <= 3 || wcschr(normalised, L'\\') == nullptr) return true;

  ProtectedFolderCheck check(normalised);
  wchar_t path[kPathChars];

  if (GetWindowsDirectoryW(path, kPathChars) < static_cast<UINT>(kPathChars)) check.Consider(path);
  if (GetSystemWindowsDirectoryW(path, kPathChars) < static_cast<UINT>(kPathChars))
    check.Consider(path);
  if (GetSystemDirectoryW(path, kPathChars) < static_cast<UINT>(kPathChars)) check.Consider(path);
  typedef UINT(WINAPI * GetSystemWow64DirectoryFn)(LPWSTR, UINT);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto getWow64Directory = kernel == nullptr ? nullptr
      : reinterpret_cast<GetSystemWow64DirectoryFn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemWow64DirectoryW")));
  if (getWow64Directory != nullptr) {
    const UINT length = getWow64Directory(path, kPathChars);
    if (length > 0 && length < static_cast<UINT>(kPathChars)) check.Consider(path);
  }

  // The shell's names of the program, shared-data and profile folders, in this process's view.
  const int kShellFolders[] = {
      CSIDL_WINDOWS,       CSIDL_SYSTEM,         CSIDL_SYSTEMX86,
      CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
      CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_COMMON_APPDATA, CSIDL_PROFILE,
  };
  for (int id : kShellFolders) {
    wchar_t shellPath[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, shellPath, id, FALSE)) check.Consider(shellPath);
  }

  // Program Files and Common Files of both views, also for a 32-bit process on 64-bit Windows.
  tw::UniqueKey current;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, current.put()) == ERROR_SUCCESS) {
    const wchar_t* const kValues[] = {L"ProgramFilesDir",       L"CommonFilesDir",
                                      L"ProgramFilesDir (x86)", L"CommonFilesDir (x86)",
                                      L"ProgramW6432Dir",       L"CommonW6432Dir"};
    for (const wchar_t* name : kValues) {
      ReadPathValue(current.get(), name, path);
      check.Consider(path);
    }
  }

  // The profiles folder, every profile in it, and every profile the system lists elsewhere.
  tw::UniqueKey profiles;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                    KEY_READ | KEY_WOW64_64KEY, profiles.put()) == ERROR_SUCCESS) {
    ReadPathValue(profiles.get(), L"ProfilesDirectory", path);
    check.ConsiderProfilesFolder(path);
    const wchar_t* const kSharedProfiles[] = {L"ProgramData", L"Public", L"Default"};
    for (const wchar_t* name : kSharedProfiles) {
      ReadPathValue(profiles.get(), name, path);
      check.Consider(path);
    }
    for (DWORD index = 0; !check.hit(); ++index) {
      wchar_t sid[kAccountPartChars];
      DWORD sidChars = kAccountPartChars;
      if (RegEnumKeyExW(profiles.get(), index, sid, &sidChars, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS) {
        break;
      }
      tw::UniqueKey profile;
      if (RegOpenKeyExW(profiles.get(), sid, 0, KEY_QUERY_VALUE, profile.put()) != ERROR_SUCCESS)
        continue;
      ReadPathValue(profile.get(), L"ProfileImagePath", path);
      check.Consider(path);
    }
  }
  return check.hit();
}

// ---- Removal ------------------------------------------------------------------------------

// "DOMAIN\name" of the account that runs this process; empty when it cannot be looked up.
void RunningAccountName(wchar_t* out) {
  out[0] = L'\0';
  tw::UniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return;
  union {
    TOKEN_USER user;
    BYTE bytes[kTokenInfoBytes];
  } info;
  DWORD got = 0;
  if (!GetTokenInformation(token.get(), TokenUser, &info, sizeof(info), &got)) return;
  wchar_t name[kAccountPartChars] = {};
  wchar_t domain[kAccountPartChars] = {};
  DWORD nameChars = kAccountPartChars;
  DWORD domainChars = kAccountPartChars;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, info.user.User.Sid, name, &nameChars, domain, &domainChars,
                         &use)) {
    return;
  }
  if (domain[0] == L'\0')
    FormatPath(out, kAccountChars, L"%s", name);
  else
    FormatPath(out, kAccountChars, L"%s\\%s", domain, name);
}

// Empties and removes folder, as RemoveFolder describes; account is given full access to every
// entry before it is deleted.
void RemoveTree(const wchar_t* folder, const wchar_t* account) {
  wchar_t pattern[kPathChars];
  if (!FormatPath(pattern, kPathChars, L"%s\\*.*", folder)) return;
  WIN32_FIND_DATAW entry;
  tw::UniqueFind search(FindFirstFileW(pattern, &entry));
  if (!search) return;

  do {
    if (lstrcmpW(entry.cFileName, L".") == 0 || lstrcmpW(entry.cFileName, L"..") == 0) continue;
    wchar_t path[kPathChars];
    if (!FormatPath(path, kPathChars, L"%s\\%s", folder, entry.cFileName)) continue;
    const DWORD attributes = entry.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A junction, symbolic link or mount point: attribute, owner and access changes would
      // reach its target, so only the link itself is deleted (neither call follows it).
      if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path);
      else
        DeleteFileW(path);
      continue;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    TakeOwnership(path);
    GrantAccess(path, account, GENERIC_ALL);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      RemoveTree(path, account);
    else
      DeleteFileW(path);
  } while (FindNextFileW(search.get(), &entry));
  search.reset();

  const DWORD attributes = GetFileAttributesW(folder);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(folder, attributes & ~FILE_ATTRIBUTE_READONLY);
  TakeOwnership(folder);
  GrantAccess(folder, account, GENERIC_ALL);
  RemoveDirectoryW(folder);
}

}  // namespace

void RemoveFolder(const wchar_t* folder) {
  if (folder == nullptr || lstrlenW(folder) <= 3 || IsProtectedFolder(folder)) {
    DebugTrace(L"RemoveFolder, ignore \"%s\" folder\n", folder != nullptr ? folder : L"");
    return;
  }
  // The folder itself may be a link (a shortcut's target can point anywhere): then, as for a
  // link found inside, only the link goes and nothing is searched or changed behind it.
  const DWORD attributes = GetFileAttributesW(folder);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      RemoveDirectoryW(folder);
    else
      DeleteFileW(folder);
    return;
  }
  // Looked up once for the whole tree: the account is the same for every entry.
  wchar_t account[kAccountChars];
  RunningAccountName(account);
  RemoveTree(folder, account);
}

int TakeOwnership(const wchar_t* path) {
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return 0;
  tw::UniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ | TOKEN_ADJUST_PRIVILEGES, token.put()))
    return 0;
  union {
    TOKEN_USER user;
    BYTE bytes[kTokenInfoBytes];
  } info;
  DWORD got = 0;
  if (SetPrivilege(token.get(), SE_TAKE_OWNERSHIP_NAME, FALSE) &&
      GetTokenInformation(token.get(), TokenUser, &info, sizeof(info), &got) &&
      SetSecurityDescriptorOwner(&descriptor, info.user.User.Sid, FALSE) &&
      SetFileSecurityW(path, OWNER_SECURITY_INFORMATION, &descriptor)) {
    return 1;  // the take-ownership privilege stays enabled
  }
  SetPrivilege(token.get(), nullptr, TRUE);
  return 0;
}

int GrantAccess(const wchar_t* path, const wchar_t* account, DWORD mask) {
  // An empty name would resolve to some other account (or the machine's domain): never used.
  if (account == nullptr || account[0] == L'\0') return 0;
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return 0;
  union {
    SID sid;
    BYTE bytes[kSidBytes];
  } sid;
  DWORD sidBytes = kSidBytes;
  wchar_t domain[kLookupDomainChars];
  DWORD domainChars = kLookupDomainChars;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, account, &sid, &sidBytes, domain, &domainChars, &use)) return 0;

  const DWORD aclBytes = GetLengthSid(&sid) + kAclOverheadBytes;
  tw::UniqueHeapMem block(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, aclBytes));
  if (!block) return 0;
  ACL* acl = static_cast<ACL*>(block.get());
  if (!InitializeAcl(acl, aclBytes, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, mask, &sid) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetFileSecurityW(path, DACL_SECURITY_INFORMATION, &descriptor)) {
    return 0;
  }
  return 1;
}

int SetPrivilege(HANDLE token, const wchar_t* privilege, int disableAll) {
  if (disableAll) {
    SetLastError(ERROR_SUCCESS);
    const BOOL adjusted = AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);
    return adjusted && GetLastError() == ERROR_SUCCESS ? 1 : 0;
  }
  LUID luid;
  if (privilege == nullptr || !LookupPrivilegeValueW(nullptr, privilege, &luid)) return 0;
  TOKEN_PRIVILEGES record;
  record.PrivilegeCount = 1;
  record.Privileges[0].Luid = luid;
  record.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  SetLastError(ERROR_SUCCESS);
  const BOOL adjusted =
      AdjustTokenPrivileges(token, FALSE, &record, sizeof(record), nullptr, nullptr);
  return adjusted && GetLastError() == ERROR_SUCCESS ? 1 : 0;
}
