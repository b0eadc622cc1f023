#include "util/removal/protected_folders.h"

#include <shlobj.h>
#include <knownfolders.h>

#include "util/base/bounded_format.h"
#include "util/removal/folder_identity.h"
#include "util/base/handles.h"
#include "util/base/registry_value.h"
#include "util/base/system_function.h"

namespace tw {
namespace {

const int kSidChars = 256;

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
    // Without a lineage the protected folder's place is unknown: if it exists on the folder's
    // volume, the folder may lie above it, and is refused.
    FileIdentity identity;
    return ReadPathIdentity(normalised, &identity) && SameVolume(identity, folder_.self());
  }
  const FolderLineage& folder_;
};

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
      {CSIDL_MYPICTURES, Reach::kAtAboveOrBelow},
      {CSIDL_MYMUSIC, Reach::kAtAboveOrBelow},
      {CSIDL_MYVIDEO, Reach::kAtAboveOrBelow},
      {CSIDL_FAVORITES, Reach::kAtAboveOrBelow},
  };
  for (const auto& folder : kShellFolders) {
    wchar_t shellPath[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, shellPath, folder.id, FALSE))
      check.Consider(shellPath, folder.reach);
  }
}

// The running user's known folders that have no CSIDL (Windows Vista and later), wherever they
// were moved.
void ConsiderKnownFolders(ProtectedFolderCheck& check) {
  typedef HRESULT(WINAPI * GetKnownFolderPathFn)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  auto getKnownFolderPath =
      SystemFunction<GetKnownFolderPathFn>("SHGetKnownFolderPath", L"shell32.dll");
  if (getKnownFolderPath == nullptr) return;
  const KNOWNFOLDERID* const kFolders[] = {&FOLDERID_Downloads, &FOLDERID_SavedGames,
                                           &FOLDERID_SkyDrive,  &FOLDERID_Contacts,
                                           &FOLDERID_Links,     &FOLDERID_SavedSearches};
  for (const KNOWNFOLDERID* id : kFolders) {
    PWSTR path = nullptr;
    if (SUCCEEDED(getKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path)))
      check.Consider(path, Reach::kAtAboveOrBelow);
    CoTaskMemFree(path);
  }
}

// value with %USERPROFILE% standing for profile (when known), then the rest of its references
// expanded, into out; empty when the result does not fit.
void ExpandForUser(const wchar_t* value, const wchar_t* profile, wchar_t* out) {
  static const wchar_t kProfileReference[] = L"%USERPROFILE%";
  const int referenceChars = lstrlenW(kProfileReference);
  wchar_t substituted[kFolderPathChars];
  const wchar_t* source = value;
  if (profile[0] != L'\0' && lstrlenW(value) >= referenceChars &&
      CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, value, referenceChars, kProfileReference,
                     referenceChars) == CSTR_EQUAL) {
    if (!FormatPath(substituted, kFolderPathChars, L"%s%s", profile, value + referenceChars)) {
      out[0] = L'\0';
      return;
    }
    source = substituted;
  }
  const DWORD expanded = ExpandEnvironmentStringsW(source, out, kFolderPathChars);
  if (expanded == 0 || expanded > static_cast<DWORD>(kFolderPathChars)) out[0] = L'\0';
}

// Every path value of key (a user's shell folders), expanded for the user whose profile is
// profile.
void ConsiderFolderValues(ProtectedFolderCheck& check, HKEY key, const wchar_t* profile) {
  for (DWORD index = 0; !check.hit(); ++index) {
    wchar_t name[256];
    DWORD nameChars = 256;
    wchar_t raw[kFolderPathChars + 1] = {};
    DWORD bytes = kFolderPathChars * sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, index, name, &nameChars, nullptr, &type,
                                      reinterpret_cast<BYTE*>(raw), &bytes);
    if (result == ERROR_MORE_DATA) continue;  // no path of ours is that long
    if (result != ERROR_SUCCESS) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    raw[kFolderPathChars] = L'\0';
    wchar_t path[kFolderPathChars];
    if (type == REG_EXPAND_SZ)
      ExpandForUser(raw, profile, path);
    else
      lstrcpynW(path, raw, kFolderPathChars);
    check.Consider(path, Reach::kAtAboveOrBelow);
  }
}

// The profile folder the system lists for the account sid (a string), expanded; empty when
// none is listed.
void ReadProfileOf(const wchar_t* sid, wchar_t* out) {
  out[0] = L'\0';
  wchar_t keyPath[kSidChars + 80];
  if (!FormatPath(keyPath, kSidChars + 80,
                  L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\%s", sid)) {
    return;
  }
  UniqueKey profile;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    profile.put()) == ERROR_SUCCESS) {
    ReadPathValue(profile.get(), L"ProfileImagePath", out, kFolderPathChars);
  }
}

// The shell folders (personal folders, wherever each was moved) and cloud-storage folders of
// every user whose hive is loaded, the running user's among them.
void ConsiderUserShellFolders(ProtectedFolderCheck& check) {
  const wchar_t* const kFolderKeys[] = {
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
  };
  const wchar_t* const kCloudValues[] = {L"OneDrive", L"OneDriveConsumer", L"OneDriveCommercial"};
  static const wchar_t kClassesSuffix[] = L"_Classes";
  const int suffixChars = lstrlenW(kClassesSuffix);
  for (DWORD index = 0; !check.hit(); ++index) {
    wchar_t sid[kSidChars];
    DWORD sidChars = kSidChars;
    const LONG result =
        RegEnumKeyExW(HKEY_USERS, index, sid, &sidChars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    const int chars = lstrlenW(sid);
    if (chars > suffixChars && lstrcmpiW(sid + chars - suffixChars, kClassesSuffix) == 0)
      continue;  // a user's classes, not a user
    wchar_t profile[kFolderPathChars];
    ReadProfileOf(lstrcmpiW(sid, L".DEFAULT") == 0 ? L"S-1-5-18" : sid, profile);
    UniqueKey user;
    if (RegOpenKeyExW(HKEY_USERS, sid, 0, KEY_READ, user.put()) != ERROR_SUCCESS) continue;
    for (const wchar_t* keyPath : kFolderKeys) {
      UniqueKey folders;
      if (RegOpenKeyExW(user.get(), keyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, folders.put()) ==
          ERROR_SUCCESS) {
        ConsiderFolderValues(check, folders.get(), profile);
      }
    }
    UniqueKey environment;
    if (RegOpenKeyExW(user.get(), L"Environment", 0, KEY_QUERY_VALUE, environment.put()) !=
        ERROR_SUCCESS) {
      continue;
    }
    for (const wchar_t* name : kCloudValues) {
      wchar_t path[kFolderPathChars];
      ReadPathValue(environment.get(), name, path, kFolderPathChars);
      check.Consider(path, Reach::kAtAboveOrBelow);
    }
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
      {L"ProgramFilesDir", Reach::kAtOrAbove},
      {L"ProgramFilesDir (x86)", Reach::kAtOrAbove},
      {L"ProgramW6432Dir", Reach::kAtOrAbove},
      {L"CommonFilesDir", Reach::kAtAboveOrBelow},
      {L"CommonFilesDir (x86)", Reach::kAtAboveOrBelow},
      {L"CommonW6432Dir", Reach::kAtAboveOrBelow},
  };
  wchar_t path[kFolderPathChars] = {};
  for (const auto& value : kValues) {
    ReadPathValue(current.get(), value.name, path, kFolderPathChars);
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
    ReadPathValue(profiles.get(), name, path, kFolderPathChars);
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
    ReadPathValue(profile.get(), L"ProfileImagePath", path, kFolderPathChars);
    check.Consider(path, Reach::kAtAboveOrBelow);
  }
}

// Runs check over every protected folder; true when one of them refuses the folder.
bool CheckProtectedFolders(ProtectedFolderCheck& check) {
  ConsiderSystemFolders(check);
  ConsiderShellFolders(check);
  ConsiderKnownFolders(check);
  ConsiderUserShellFolders(check);
  ConsiderProgramFolderValues(check);
  ConsiderProfiles(check);
  return check.hit();
}

}  // namespace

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
  if (folder.depth() == 0 || (folder.topAttributes() & kHiddenSystem) == kHiddenSystem) return true;
  IdentityCheck check(folder);
  return CheckProtectedFolders(check);
}

}  // namespace tw
