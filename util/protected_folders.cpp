#include "util/protected_folders.h"

#include <shlobj.h>

#include "util/bounded_format.h"
#include "util/folder_identity.h"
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

// How far a protected folder reaches: a folder at or above it is always refused; one below it
// only where the whole area is the system's or a user's.
enum class Reach { kAtOrAbove, kAtAboveOrBelow };

// Collects the verdict for one folder over the protected folders. A protected folder whose
// path cannot be made comparable (not plain, too long, absent) protects nothing by itself.
class ProtectedFolderCheck {
 public:
  virtual ~ProtectedFolderCheck() = default;
  bool hit() const { return hit_; }
  void Consider(const wchar_t* path, Reach reach) {
    wchar_t normalised[kFolderPathChars];
    if (hit_ || path == nullptr || !NormaliseFolderPath(path, normalised)) return;
    if (Meets(normalised, reach)) hit_ = true;
  }

 protected:
  virtual bool Meets(const wchar_t* normalised, Reach reach) = 0;

 private:
  bool hit_ = false;
};

// Compares spellings (normalised, letter case aside).
class SpellingCheck : public ProtectedFolderCheck {
 public:
  explicit SpellingCheck(const wchar_t* folder) : folder_(folder) {}

 private:
  bool Meets(const wchar_t* normalised, Reach reach) override {
    wchar_t comparable[kFolderPathChars];
    lstrcpynW(comparable, normalised, kFolderPathChars);
    MakeComparable(comparable);
    return IsSameOrBelow(comparable, folder_) ||
           (reach == Reach::kAtAboveOrBelow && IsSameOrBelow(folder_, comparable));
  }
  const wchar_t* folder_;
};

// Compares identities: the protected folder as the system resolves it against the lineage of
// the opened folder.
class IdentityCheck : public ProtectedFolderCheck {
 public:
  explicit IdentityCheck(const FolderLineage& folder) : folder_(folder) {}

 private:
  bool Meets(const wchar_t* normalised, Reach reach) override {
    FolderLineage protectedLine;
    if (protectedLine.ReadPath(normalised)) {
      return protectedLine.Contains(folder_.self()) ||
             (reach == Reach::kAtAboveOrBelow && folder_.Contains(protectedLine.self()));
    }
    // Without a lineage (another volume reached through a link, say) the folder itself still
    // counts.
    wchar_t full[kFolderPathChars + 4];
    if (!FormatPath(full, kFolderPathChars + 4, L"\\\\?\\%s", normalised)) return false;
    UniqueFile opened(CreateFileW(full, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FileIdentity identity;
    if (!opened || !ReadIdentity(opened.get(), &identity)) return false;
    return identity == folder_.self() ||
           (reach == Reach::kAtAboveOrBelow && folder_.Contains(identity));
  }
  const FolderLineage& folder_;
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

// The Windows, system and 32-bit system folders as the kernel names them, and the temporary
// folder.
void ConsiderSystemFolders(ProtectedFolderCheck& check) {
  wchar_t path[kFolderPathChars] = {};
  if (GetWindowsDirectoryW(path, kFolderPathChars) < static_cast<UINT>(kFolderPathChars))
    check.Consider(path, Reach::kAtAboveOrBelow);
  if (GetSystemWindowsDirectoryW(path, kFolderPathChars) < static_cast<UINT>(kFolderPathChars))
    check.Consider(path, Reach::kAtAboveOrBelow);
  if (GetSystemDirectoryW(path, kFolderPathChars) < static_cast<UINT>(kFolderPathChars))
    check.Consider(path, Reach::kAtAboveOrBelow);
  typedef UINT(WINAPI * GetSystemWow64DirectoryFn)(LPWSTR, UINT);
  auto getWow64Directory = SystemFunction<GetSystemWow64DirectoryFn>("GetSystemWow64DirectoryW");
  if (getWow64Directory != nullptr) {
    const UINT length = getWow64Directory(path, kFolderPathChars);
    if (length > 0 && length < static_cast<UINT>(kFolderPathChars))
      check.Consider(path, Reach::kAtAboveOrBelow);
  }
  const DWORD length = GetTempPathW(kFolderPathChars, path);
  if (length > 0 && length < static_cast<DWORD>(kFolderPathChars))
    check.Consider(path, Reach::kAtAboveOrBelow);
}

// The shell's names of the program, shared-data, profile and personal folders, in this
// process's view (personal folders may be redirected out of the profile).
void ConsiderShellFolders(ProtectedFolderCheck& check) {
  const struct {
    int id;
    Reach reach;
  } kShellFolders[] = {
      {CSIDL_WINDOWS, Reach::kAtAboveOrBelow},
      {CSIDL_SYSTEM, Reach::kAtAboveOrBelow},
      {CSIDL_SYSTEMX86, Reach::kAtAboveOrBelow},
      {CSIDL_FONTS, Reach::kAtAboveOrBelow},
      {CSIDL_PROGRAM_FILES, Reach::kAtOrAbove},
      {CSIDL_PROGRAM_FILESX86, Reach::kAtOrAbove},
      {CSIDL_PROGRAM_FILES_COMMON, Reach::kAtAboveOrBelow},
      {CSIDL_PROGRAM_FILES_COMMONX86, Reach::kAtAboveOrBelow},
      {CSIDL_COMMON_APPDATA, Reach::kAtAboveOrBelow},
      {CSIDL_COMMON_STARTMENU, Reach::kAtAboveOrBelow},
      {CSIDL_COMMON_DESKTOPDIRECTORY, Reach::kAtAboveOrBelow},
      {CSIDL_COMMON_DOCUMENTS, Reach::kAtAboveOrBelow},
      {CSIDL_PROFILE, Reach::kAtAboveOrBelow},
      {CSIDL_APPDATA, Reach::kAtAboveOrBelow},
      {CSIDL_LOCAL_APPDATA, Reach::kAtAboveOrBelow},
      {CSIDL_STARTMENU, Reach::kAtAboveOrBelow},
      {CSIDL_DESKTOPDIRECTORY, Reach::kAtAboveOrBelow},
      {CSIDL_PERSONAL, Reach::kAtAboveOrBelow},
  };
  for (const auto& folder : kShellFolders) {
    wchar_t shellPath[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, shellPath, folder.id, FALSE))
      check.Consider(shellPath, folder.reach);
  }
}

// Program Files and Common Files of both views, also for a 32-bit process on 64-bit Windows.
void ConsiderProgramFolderValues(ProtectedFolderCheck& check) {
  UniqueKey current;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, current.put()) != ERROR_SUCCESS) {
    return;
  }
  const struct {
    const wchar_t* name;
    Reach reach;
  } kValues[] = {
      {L"ProgramFilesDir", Reach::kAtOrAbove},      {L"ProgramFilesDir (x86)", Reach::kAtOrAbove},
      {L"ProgramW6432Dir", Reach::kAtOrAbove},      {L"CommonFilesDir", Reach::kAtAboveOrBelow},
      {L"CommonFilesDir (x86)", Reach::kAtAboveOrBelow},
      {L"CommonW6432Dir", Reach::kAtAboveOrBelow},
  };
  wchar_t path[kFolderPathChars] = {};
  for (const auto& value : kValues) {
    ReadPathValue(current.get(), value.name, path);
    check.Consider(path, value.reach);
  }
}

// The profiles folder, the shared profiles and every profile the system lists.
void ConsiderProfiles(ProtectedFolderCheck& check) {
  UniqueKey profiles;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                    KEY_READ | KEY_WOW64_64KEY, profiles.put()) != ERROR_SUCCESS) {
    return;
  }
  wchar_t path[kFolderPathChars] = {};
  const wchar_t* const kFolders[] = {L"ProfilesDirectory", L"ProgramData", L"Public", L"Default"};
  for (const wchar_t* name : kFolders) {
    ReadPathValue(profiles.get(), name, path);
    check.Consider(path, Reach::kAtAboveOrBelow);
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
    check.Consider(path, Reach::kAtAboveOrBelow);
  }
}

// Runs check over every protected folder; true when one of them refuses the folder.
bool CheckProtectedFolders(ProtectedFolderCheck& check) {
  ConsiderSystemFolders(check);
  ConsiderShellFolders(check);
  ConsiderProgramFolderValues(check);
  ConsiderProfiles(check);
  return check.hit();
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
  SpellingCheck check(comparable);
  return CheckProtectedFolders(check);
}

bool IsProtectedLineage(const FolderLineage& folder) {
  const DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (folder.depth() == 0 || (folder.topAttributes() & kHiddenSystem) == kHiddenSystem)
    return true;
  IdentityCheck check(folder);
  return CheckProtectedFolders(check);
}

}  // namespace tw
