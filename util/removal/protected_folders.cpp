#include "util/removal/protected_folders.h"

#include <shlobj.h>
#include <knownfolders.h>

#include "util/base/bounded_format.h"
#include "util/base/file_names.h"
#include "util/removal/folder_identity.h"
#include "util/base/handles.h"
#include "util/base/registry_value.h"
#include "util/base/user_hives.h"
#include "util/base/system_function.h"

namespace tw {
namespace {

const int kSidChars = 256;

// True when inner is outer itself or lies below it (both normalised: no trailing backslash),
// their names compared as the file system compares them.
bool IsSameOrBelow(const wchar_t* inner, const wchar_t* outer) {
  const int outerLength = lstrlenW(outer);
  if (outerLength == 0 || lstrlenW(inner) < outerLength ||
      CompareFileNames(inner, outerLength, outer, outerLength) != 0) {
    return false;
  }
  return inner[outerLength] == L'\0' || inner[outerLength] == L'\\';
}

// How far a protected folder reaches: a folder at or above it is always refused; one below it
// only where the whole area is the system's or a user's.
enum class Reach { kAtOrAbove, kAtAboveOrBelow };

}  // namespace

// One protected folder as read: its spelling, how far it reaches, and its lineage (lineCount
// identities from line), or where that cannot be read, its identity alone (lineCount 1, known
// false: the folder is there but its place is not).
struct ProtectedAreas::Area {
  int text;  // as read
  Reach reach;
  int line;
  int lineCount;  // 0: the folder cannot be opened, and protects nothing by identity
  bool placed;
};

// Hands every protected folder to the reading it fills. A protected folder whose path cannot be
// made comparable (not plain, too long, absent) protects nothing by itself.
class AreaReader {
 public:
  explicit AreaReader(const ProtectedAreas& areas) : areas_(areas) {}
  void Consider(const wchar_t* path, Reach reach) {
    wchar_t normalised[kFolderPathChars];
    if (path != nullptr && NormaliseFolderPath(path, normalised))
      areas_.Add(normalised, static_cast<int>(reach));
  }

 private:
  const ProtectedAreas& areas_;
};

void ProtectedAreas::Add(const wchar_t* normalised, int reach) const {
  // A folder named twice (by the shell and by the registry, in both of a user's keys) is one
  // area, read once.
  const auto* areas = static_cast<const Area*>(areas_.get());
  for (int i = 0; i < count_; ++i) {
    if (areas[i].reach == static_cast<Reach>(reach) &&
        SameFileName(static_cast<const wchar_t*>(text_.get()) + areas[i].text, normalised))
      return;
  }
  const int chars = lstrlenW(normalised);
  if (!GrowHeapBlock(areas_, &room_, count_, sizeof(Area), 1) ||
      !GrowHeapBlock(text_, &textRoom_, textUsed_, sizeof(wchar_t), chars + 1)) {
    return;
  }
  lstrcpyW(static_cast<wchar_t*>(text_.get()) + textUsed_, normalised);
  Area& area = static_cast<Area*>(areas_.get())[count_++];
  area.text = textUsed_;
  area.reach = static_cast<Reach>(reach);
  area.line = 0;
  area.lineCount = 0;
  area.placed = false;
  textUsed_ += chars + 1;
}

void ProtectedAreas::ReadLineages(const RemovalCalls& nt) const {
  linesRead_ = true;
  auto* areas = static_cast<Area*>(areas_.get());
  LineageCache known;  // the folders above the areas, most of them shared
  for (int i = 0; i < count_; ++i) {
    Area& area = areas[i];
    const wchar_t* path = static_cast<const wchar_t*>(text_.get()) + area.text;
    FolderLineage line;
    FileIdentity identity;
    area.line = idCount_;
    if (line.ReadPath(nt, path, &known)) {
      if (!GrowHeapBlock(ids_, &idRoom_, idCount_, sizeof(FileIdentity), line.count())) return;
      for (int k = 0; k < line.count(); ++k)
        static_cast<FileIdentity*>(ids_.get())[idCount_++] = line.at(k);
      area.lineCount = line.count();
      area.placed = true;
    } else if (ReadPathIdentity(nt, path, &identity)) {
      if (!GrowHeapBlock(ids_, &idRoom_, idCount_, sizeof(FileIdentity), 1)) return;
      static_cast<FileIdentity*>(ids_.get())[idCount_++] = identity;
      area.lineCount = 1;
    }
  }
}

namespace {

// The Windows, system and 32-bit system folders as the kernel names them, and the temporary
// folder.
void ConsiderSystemFolders(AreaReader& check) {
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
void ConsiderShellFolders(AreaReader& check) {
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
void ConsiderKnownFolders(AreaReader& check) {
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

// Every path value of key (a user's shell folders), expanded as that user sees them.
void ConsiderFolderValues(AreaReader& check, HKEY key, const PathEnvironment& user) {
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameChars = 256;
    const LONG result =
        RegEnumValueW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;  // no name of ours is that long
    if (result != ERROR_SUCCESS) break;
    wchar_t raw[kFolderPathChars];
    wchar_t path[kFolderPathChars];
    DWORD type = 0;
    if (ReadRegistryText(key, name, raw, kFolderPathChars, &type) != PathText::kRead) continue;
    if (type == REG_SZ)
      check.Consider(raw, Reach::kAtAboveOrBelow);
    else if (user.Expand(raw, path, kFolderPathChars))
      check.Consider(path, Reach::kAtAboveOrBelow);
  }
}

// The shell folders (personal folders, wherever each was moved) and cloud-storage folders of
// every user whose hive is loaded, the running user's among them.
class UserShellFolders : public UserHiveVisitor {
 public:
  explicit UserShellFolders(AreaReader& check) : check_(check) {}
  bool Visit(const wchar_t* account, HKEY hive) override {
    const wchar_t* const kFolderKeys[] = {
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
    };
    const wchar_t* const kCloudValues[] = {L"OneDrive", L"OneDriveConsumer", L"OneDriveCommercial"};
    PathEnvironment user;
    user.ReadUser(account, hive);
    for (const wchar_t* keyPath : kFolderKeys) {
      UniqueKey folders;
      if (RegOpenKeyExW(hive, keyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, folders.put()) ==
          ERROR_SUCCESS) {
        ConsiderFolderValues(check_, folders.get(), user);
      }
    }
    UniqueKey environment;
    if (RegOpenKeyExW(hive, L"Environment", 0, KEY_QUERY_VALUE, environment.put()) ==
        ERROR_SUCCESS) {
      for (const wchar_t* name : kCloudValues) {
        wchar_t raw[kFolderPathChars];
        wchar_t path[kFolderPathChars];
        DWORD type = 0;
        if (ReadRegistryText(environment.get(), name, raw, kFolderPathChars, &type) ==
                PathText::kRead &&
            (type == REG_SZ ? lstrcpynW(path, raw, kFolderPathChars) != nullptr
                            : user.Expand(raw, path, kFolderPathChars))) {
          check_.Consider(path, Reach::kAtAboveOrBelow);
        }
      }
    }
    return false;
  }

 private:
  AreaReader& check_;
};

void ConsiderUserShellFolders(AreaReader& check) {
  UserShellFolders folders(check);
  VisitLoadedUserHives(folders);
}

// Program Files and Common Files of both views, also for a 32-bit process on 64-bit Windows.
void ConsiderProgramFolderValues(AreaReader& check) {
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
void ConsiderProfiles(AreaReader& check) {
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
  for (DWORD index = 0;; ++index) {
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

}  // namespace

void ProtectedAreas::Read() const {
  if (read_) return;
  read_ = true;
  AreaReader check(*this);
  ConsiderSystemFolders(check);
  ConsiderShellFolders(check);
  ConsiderKnownFolders(check);
  ConsiderUserShellFolders(check);
  ConsiderProgramFolderValues(check);
  ConsiderProfiles(check);
}

bool ProtectedAreas::ProtectsSpelling(const wchar_t* folder) const {
  wchar_t comparable[kFolderPathChars];
  if (!NormaliseFolderPath(folder, comparable)) return true;  // not comparable: never touched
  if (lstrlenW(comparable) <= 3) return true;                 // a drive root, however it was spelt
  Read();
  const auto* areas = static_cast<const Area*>(areas_.get());
  for (int i = 0; i < count_; ++i) {
    const wchar_t* area = static_cast<const wchar_t*>(text_.get()) + areas[i].text;
    if (IsSameOrBelow(area, comparable) ||
        (areas[i].reach == Reach::kAtAboveOrBelow && IsSameOrBelow(comparable, area))) {
      return true;
    }
  }
  return false;
}

bool ProtectedAreas::ProtectsLineage(const RemovalCalls& nt, const FolderLineage& folder) const {
  const DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (folder.depth() == 0 || (folder.topAttributes() & kHiddenSystem) == kHiddenSystem) return true;
  Read();
  if (!linesRead_) ReadLineages(nt);
  const auto* areas = static_cast<const Area*>(areas_.get());
  const auto* ids = static_cast<const FileIdentity*>(ids_.get());
  for (int i = 0; i < count_; ++i) {
    const Area& area = areas[i];
    if (area.lineCount == 0) continue;
    const FileIdentity& self = ids[area.line + area.lineCount - 1];
    // Without a lineage the protected folder's place is unknown: if it exists on the folder's
    // volume, the folder may lie above it, and is refused.
    if (!area.placed) {
      if (SameVolume(self, folder.self())) return true;
      continue;
    }
    for (int k = 0; k < area.lineCount; ++k)
      if (ids[area.line + k] == folder.self()) return true;
    if (area.reach == Reach::kAtAboveOrBelow && folder.Contains(self)) return true;
  }
  return false;
}

}  // namespace tw
