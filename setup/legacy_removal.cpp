#include "setup/legacy_removal.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wchar.h>
#include <winternl.h>

#include "logonstart/logon_start.h"
#include "setup/install_locations.h"
#include "util/base/bounded_format.h"
#include "util/base/debug_trace.h"
#include "util/removal/folder_removal.h"
#include "util/base/handles.h"
#include "util/base/system_function.h"
#include "util/platform/winver.h"

namespace {

const int kShellPathChars = 260;              // the programs folder; the shortcut path
const int kTargetChars = 1024;                // the shortcut target's room, terminator included
const wchar_t kProductName[] = L"Volt Mira";  // shortcut name and logon task name
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kPreVistaRunValues[] = {L"Orvane Volt Mira", L"Volt Mira"};
const wchar_t kTrayRunValue[] = L"VoltMiraTray";
const wchar_t kTrayProgram[] = L"VoltMira.exe";  // the program Setup ends and Launcher registers

// COM for this thread in a single-threaded apartment, uninitialised on scope exit when this
// initialisation took hold.
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

// True when name is the tray program's file name, compared as the file system compares names
// (letter case aside, by the system's own case table).
bool IsTrayProgram(const wchar_t* name) {
  typedef BOOLEAN(WINAPI * EqualUnicodeStringFn)(const UNICODE_STRING*, const UNICODE_STRING*,
                                                 BOOLEAN);
  auto equal = tw::SystemFunction<EqualUnicodeStringFn>("RtlEqualUnicodeString", L"ntdll.dll");
  const int chars = lstrlenW(name);
  if (equal == nullptr || chars > 0x7FFF / static_cast<int>(sizeof(wchar_t))) return false;
  UNICODE_STRING given, tray;
  given.Buffer = const_cast<PWSTR>(name);
  given.Length = given.MaximumLength = static_cast<USHORT>(chars * sizeof(wchar_t));
  tray.Buffer = const_cast<PWSTR>(kTrayProgram);
  tray.Length = tray.MaximumLength = static_cast<USHORT>(lstrlenW(kTrayProgram) * sizeof(wchar_t));
  return equal(&given, &tray, TRUE) != FALSE;
}

// True once a location the folder is, or holds, has been seen.
class HeldLocationSearch : public InstallLocationVisitor {
 public:
  explicit HeldLocationSearch(const tw::OpenedFolder& folder) : folder_(folder) {}
  bool Visit(const wchar_t* location) override { return folder_.HoldsOrIs(location); }

 private:
  const tw::OpenedFolder& folder_;
};

// The install folder the shortcut names is removed only when it is shown to be the product's:
// it holds the tray program as a file of its own; it is the install location the uninstall
// entry names, where it names one; it never is, holds or lies in the folder Setup runs from
// (the new package lies there); and it is not, and does not hold, the install location of any
// other entry of the uninstall list.
class InstallFolderApproval : public tw::FolderApproval {
 public:
  InstallFolderApproval(const wchar_t* program, const wchar_t* installLocation,
                        const wchar_t* uninstallKeyPath)
      : program_(program), installLocation_(installLocation), keyPath_(uninstallKeyPath) {}

  const wchar_t* Refusal(const tw::OpenedFolder& folder) override {
    if (!IsTrayProgram(program_)) return L"the shortcut names another program";
    if (!folder.HoldsSingleNameFile(program_)) return L"no program file of its own";
    if (installLocation_[0] != L'\0' && !folder.Is(installLocation_))
      return L"not the install location";
    wchar_t setupFolder[kTargetChars];
    const DWORD chars = GetModuleFileNameW(nullptr, setupFolder, kTargetChars);
    wchar_t* name = chars > 0 && chars < static_cast<DWORD>(kTargetChars)
                        ? wcsrchr(setupFolder, L'\\')
                        : nullptr;
    if (name == nullptr) return L"Setup's folder unknown";
    name[name == setupFolder + 2 ? 1 : 0] = L'\0';  // "C:\Setup.exe" runs from "C:\"
    if (folder.IsRelatedTo(setupFolder)) return L"Setup's own folder";
    HeldLocationSearch search(folder);
    if (VisitOtherInstallLocations(keyPath_, search)) return L"holds another program's folder";
    return nullptr;
  }

 private:
  const wchar_t* program_;
  const wchar_t* installLocation_;
  const wchar_t* keyPath_;
};

// Removes the logon start-up entries of the legacy package, then its install folder, which
// must be shown to be the product's (InstallFolderApproval).
void RemoveInstallation(const wchar_t* installFolder, const wchar_t* program,
                        const wchar_t* installLocation, const wchar_t* uninstallKeyPath) {
  if (IsVistaOrLater()) {
    DisableLogonStartup(kProductName);
  } else {
    for (const wchar_t* name : kPreVistaRunValues)
      SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, name);
  }
  SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, kTrayRunValue);
  InstallFolderApproval approval(program, installLocation, uninstallKeyPath);
  tw::RemoveFolderIf(installFolder, approval);
}

// Loads the shortcut and, when its stored target (environment references unexpanded) can be
// read, removes the installation in the target's folder. A target of up to 1,023 characters is
// used whole; a longer one would have to be cut, naming another folder, and is not used.
void RemoveThroughTarget(const wchar_t* shortcut, const wchar_t* installLocation,
                         const wchar_t* uninstallKeyPath) {
  tw::ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.put_void()))) {
    return;
  }
  tw::ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) ||
      FAILED(file->Load(shortcut, STGM_READ))) {
    return;
  }
  // One unit more than the target may fill, so that a longer target shows as one.
  wchar_t target[kTargetChars + 1] = {};
  // S_FALSE (no path) goes on with an empty target.
  if (FAILED(link->GetPath(target, kTargetChars + 1, nullptr, SLGP_RAWPATH))) return;
  target[kTargetChars] = L'\0';
  if (lstrlenW(target) >= kTargetChars) return;
  wchar_t* lastBackslash = wcsrchr(target, L'\\');
  const wchar_t* program = L"";
  if (lastBackslash != nullptr) {
    *lastBackslash = L'\0';
    program = lastBackslash + 1;
  } else {
    target[0] = L'\0';  // no folder at all: RemoveFolder refuses the empty path
  }
  RemoveInstallation(target, program, installLocation, uninstallKeyPath);
}

// Finds the legacy shortcut in the all-users Start menu and, through its target, removes the
// installation; last deletes the shortcut. Does nothing when no shortcut is found.
void RemoveThroughShortcut(const wchar_t* installLocation, const wchar_t* uninstallKeyPath) {
  wchar_t programs[kShellPathChars] = {};
  if (!SHGetSpecialFolderPathW(nullptr, programs, CSIDL_COMMON_PROGRAMS, FALSE)) return;

  wchar_t shortcut[kShellPathChars];
  if (!FormatPath(shortcut, kShellPathChars, L"%s\\Orvane Utility\\%s.Lnk", programs,
                  kProductName)) {
    return;
  }
  DebugTrace(L"szLnk = %s\n", shortcut);

  WIN32_FIND_DATAW found;
  tw::UniqueFind search(FindFirstFileW(shortcut, &found));
  if (!search) return;
  // The name as stored on disk, whatever its letter case.
  if (!FormatPath(shortcut, kShellPathChars, L"%s\\Orvane Utility\\%s", programs,
                  found.cFileName)) {
    return;
  }
  DebugTrace(L"szLnk after FindFirstFile = %s\n", shortcut);

  {
    ComApartment apartment;
    RemoveThroughTarget(shortcut, installLocation, uninstallKeyPath);
  }
  DeleteFileW(shortcut);
}

}  // namespace

void RemoveLegacyPackage(const wchar_t* uninstallKeyPath) {
  // Read before the entry goes: the folder removed must be the one it names.
  wchar_t installLocation[kInstallLocationChars];
  ReadInstallLocation(uninstallKeyPath, installLocation);
  RemoveThroughShortcut(installLocation, uninstallKeyPath);
  // An empty path would name HKLM itself.
  if (uninstallKeyPath != nullptr && uninstallKeyPath[0] != L'\0')
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, uninstallKeyPath);
}
