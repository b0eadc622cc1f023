#include "util/protected_folders.h"

#include <shlobj.h>

#include "util/handles.h"
#include "util/system_function.h"

namespace tw {
namespace {

const int kSidChars = 256;

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Characters no file name holds; a colon past the drive names a stream.
bool IsForbiddenInPath(wchar_t c) {
  return c < 0x20 || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' ||
         c == L'|';
}

// The comparable form of a normalised path (which has no trailing backslash): upper case.
void MakeComparable(wchar_t* path) { CharUpperBuffW(path, lstrlenW(path)); }

// True when inner is outer itself or lies below it (both comparable).
bool IsSameOrBelow(const wchar_t* inner, const wchar_t* outer) {
  const int outerLength = lstrlenW(outer);
  if (outerLength == 0 || wcsncmp(inner, outer, outerLength) != 0) return false;
  return inner[outerLength] == L'\0' || inner[outerLength] == L'\\';
}

// True when child lies directly in parent (both comparable).
bool IsDirectlyIn(const wchar_t* child, const wchar_t* parent) {
  const int parentLength = lstrlenW(parent);
  if (parentLength == 0 || wcsncmp(child, parent, parentLength) != 0) return false;
  if (child[parentLength] != L'\\' || child[parentLength + 1] == L'\0') return false;
  return wcschr(child + parentLength + 1, L'\\') == nullptr;
}

// Collects the verdict for one folder (comparable) over the system's protected folders.
class ProtectedFolderCheck {
 public:
  explicit ProtectedFolderCheck(const wchar_t* folder) : folder_(folder) {}
  bool hit() const { return hit_; }

  // The folder is refused when it is path or contains it. A path that cannot be made
  // comparable (not plain, too long) protects nothing.
  void Consider(const wchar_t* path) {
    wchar_t comparable[kFolderPathChars];
    if (hit_ || path == nullptr || !NormaliseFolderPath(path, comparable)) return;
    MakeComparable(comparable);
    if (IsSameOrBelow(comparable, folder_)) hit_ = true;
  }
  // The profiles folder: refused as above, and so is every folder directly in it (a profile).
  void ConsiderProfilesFolder(const wchar_t* path) {
    Consider(path);
    wchar_t comparable[kFolderPathChars];
    if (hit_ || path == nullptr || !NormaliseFolderPath(path, comparable)) return;
    MakeComparable(comparable);
    if (IsDirectlyIn(folder_, comparable)) hit_ = true;
  }

 private:
  const wchar_t* folder_;
  bool hit_ = false;
};

// Reads a REG_SZ or REG_EXPAND_SZ path value (expanded) into out; empty when absent or too long.
void ReadPathValue(HKEY key, const wchar_t* name, wchar_t* out) {
  out[0] = L'\0';
  wchar_t raw[kFolderPathChars + 1] = {};
  DWORD type = 0;
  DWORD bytes = kFolderPathChars * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(raw), &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return;
  }
  raw[kFolderPathChars] = L'\0';
  if (type == REG_SZ) {
    lstrcpynW(out, raw, kFolderPathChars);
    return;
  }
  const DWORD expanded = ExpandEnvironmentStringsW(raw, out, kFolderPathChars);
  if (expanded == 0 || expanded > static_cast<DWORD>(kFolderPathChars)) out[0] = L'\0';
}

// The Windows, system and 32-bit system folders as the kernel names them.
void ConsiderSystemFolders(ProtectedFolderCheck& check) {
  wchar_t path[kFolderPathChars] = {};
  if (GetWindowsDirectoryW(path, kFolderPathChars) < static_cast<UINT>(kFolderPathChars))
    check.Consider(path);
  if (GetSystemWindowsDirectoryW(path, kFolderPathChars) < static_cast<UINT>(kFolderPathChars))
    check.Consider(path);
  if (GetSystemDirectoryW(path, kFolderPathChars) < static_cast<UINT>(kFolderPathChars))
    check.Consider(path);
  typedef UINT(WINAPI * GetSystemWow64DirectoryFn)(LPWSTR, UINT);
  auto getWow64Directory = SystemFunction<GetSystemWow64DirectoryFn>("GetSystemWow64DirectoryW");
  if (getWow64Directory != nullptr) {
    const UINT length = getWow64Directory(path, kFolderPathChars);
    if (length > 0 && length < static_cast<UINT>(kFolderPathChars)) check.Consider(path);
  }
}

// The shell's names of the program, shared-data and profile folders, in this process's view.
void ConsiderShellFolders(ProtectedFolderCheck& check) {
  const int kShellFolders[] = {
      CSIDL_WINDOWS,
      CSIDL_SYSTEM,
      CSIDL_SYSTEMX86,
      CSIDL_PROGRAM_FILES,
      CSIDL_PROGRAM_FILESX86,
      CSIDL_PROGRAM_FILES_COMMON,
      CSIDL_PROGRAM_FILES_COMMONX86,
      CSIDL_COMMON_APPDATA,
      CSIDL_PROFILE,
  };
  for (int id : kShellFolders) {
    wchar_t shellPath[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, shellPath, id, FALSE)) check.Consider(shellPath);
  }
}

// Program Files and Common Files of both views, also for a 32-bit process on 64-bit Windows.
void ConsiderProgramFolderValues(ProtectedFolderCheck& check) {
  UniqueKey current;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, current.put()) != ERROR_SUCCESS) {
    return;
  }
  const wchar_t* const kValues[] = {L"ProgramFilesDir",       L"CommonFilesDir",
                                    L"ProgramFilesDir (x86)", L"CommonFilesDir (x86)",
                                    L"ProgramW6432Dir",       L"CommonW6432Dir"};
  wchar_t path[kFolderPathChars] = {};
  for (const wchar_t* name : kValues) {
    ReadPathValue(current.get(), name, path);
    check.Consider(path);
  }
}

// The profiles folder, every profile in it, and every profile the system lists elsewhere.
void ConsiderProfiles(ProtectedFolderCheck& check) {
  UniqueKey profiles;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                    KEY_READ | KEY_WOW64_64KEY, profiles.put()) != ERROR_SUCCESS) {
    return;
  }
  wchar_t path[kFolderPathChars] = {};
  ReadPathValue(profiles.get(), L"ProfilesDirectory", path);
  check.ConsiderProfilesFolder(path);
  const wchar_t* const kSharedProfiles[] = {L"ProgramData", L"Public", L"Default"};
  for (const wchar_t* name : kSharedProfiles) {
    ReadPathValue(profiles.get(), name, path);
    check.Consider(path);
  }
  for (DWORD index = 0; !check.hit(); ++index) {
    wchar_t sid[kSidChars];
    DWORD sidChars = kSidChars;
    if (RegEnumKeyExW(profiles.get(), index, sid, &sidChars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    UniqueKey profile;
    if (RegOpenKeyExW(profiles.get(), sid, 0, KEY_QUERY_VALUE, profile.put()) != ERROR_SUCCESS)
      continue;
    ReadPathValue(profile.get(), L"ProfileImagePath", path);
    check.Consider(path);
  }
}

}  // namespace

bool IsPlainDrivePath(const wchar_t* path) {
  if (path == nullptr || !IsDriveLetter(path[0]) || path[1] != L':' || !IsSeparator(path[2]))
    return false;
  for (const wchar_t* c = path + 3; *c != L'\0'; ++c)
    if (IsForbiddenInPath(*c)) return false;
  return true;
}

bool NormaliseFolderPath(const wchar_t* path, wchar_t* out) {
  out[0] = L'\0';
  if (!IsPlainDrivePath(path)) return false;
  wchar_t full[kFolderPathChars];
  const DWORD fullLength = GetFullPathNameW(path, kFolderPathChars, full, nullptr);
  if (fullLength == 0 || fullLength >= static_cast<DWORD>(kFolderPathChars)) return false;
  const DWORD longLength = GetLongPathNameW(full, out, kFolderPathChars);
  if (longLength == 0 || longLength >= static_cast<DWORD>(kFolderPathChars)) lstrcpyW(out, full);
  int length = lstrlenW(out);
  while (length > 3 && out[length - 1] == L'\\') out[--length] = L'\0';
  if (!IsPlainDrivePath(out)) {
    out[0] = L'\0';
    return false;
  }
  return true;
}

bool IsProtectedFolder(const wchar_t* folder) {
  wchar_t comparable[kFolderPathChars];
  if (!NormaliseFolderPath(folder, comparable)) return true;  // not comparable: never touched
  MakeComparable(comparable);
  if (lstrlenW(comparable) <= 3) return true;  // a drive root, however it was spelt

  ProtectedFolderCheck check(comparable);
  ConsiderSystemFolders(check);
  ConsiderShellFolders(check);
  ConsiderProgramFolderValues(check);
  ConsiderProfiles(check);
  return check.hit();
}

bool IsProtectedFinalPath(HANDLE folder) {
  typedef DWORD(WINAPI * GetFinalPathNameByHandleFn)(HANDLE, LPWSTR, DWORD, DWORD);
  auto getFinalPath = SystemFunction<GetFinalPathNameByHandleFn>("GetFinalPathNameByHandleW");
  if (getFinalPath == nullptr) return false;
  wchar_t final[kFolderPathChars];
  const DWORD length = getFinalPath(folder, final, kFolderPathChars, VOLUME_NAME_DOS);
  if (length == 0 || length >= static_cast<DWORD>(kFolderPathChars)) return true;
  // The answer comes as "\\?\C:\..."; any other volume form ("\\?\UNC\...") is not plain.
  const wchar_t kPrefix[] = L"\\\\?\\";
  const int prefixLength = lstrlenW(kPrefix);
  if (wcsncmp(final, kPrefix, prefixLength) != 0) return true;
  return IsProtectedFolder(final + prefixLength);
}

}  // namespace tw
