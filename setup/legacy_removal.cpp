#include "setup/legacy_removal.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wchar.h>

#include "logonstart/logon_start.h"
#include "util/bounded_format.h"
#include "util/debug_trace.h"
#include "util/folder_removal.h"
#include "util/handles.h"
#include "util/winver.h"

namespace {

const int kShellPathChars = 260;  // the programs folder; the shortcut path
const int kTargetChars = 1024;  // the shortcut target's room, terminator included
const wchar_t kProductName[] = L"Volt Mira";  // shortcut name and logon task name
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kPreVistaRunValues[] = {L"Orvane Volt Mira", L"Volt Mira"};
const wchar_t kTrayRunValue[] = L"VoltMiraTray";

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

// The install folder the shortcut names is the product's only while it still holds the
// shortcut's program as a file of its own, and it never is, holds or lies in the folder Setup
// runs from (the new package lies there).
class InstallFolderApproval : public tw::FolderApproval {
 public:
  explicit InstallFolderApproval(const wchar_t* program) : program_(program) {}

  bool Approves(const tw::OpenedFolder& folder) override {
    wchar_t setupFolder[kTargetChars];
    const DWORD chars = GetModuleFileNameW(nullptr, setupFolder, kTargetChars);
    wchar_t* name = chars > 0 && chars < static_cast<DWORD>(kTargetChars)
                        ? wcsrchr(setupFolder, L'\\')
                        : nullptr;
    if (name == nullptr) return false;
    name[name == setupFolder + 2 ? 1 : 0] = L'\0';  // "C:\Setup.exe" runs from "C:\"
    return folder.HoldsSingleNameFile(program_) && !folder.IsRelatedTo(setupFolder);
  }

 private:
  const wchar_t* program_;
};

// Removes the logon start-up entries of the legacy package, then its install folder, which
// must still hold program.
void RemoveInstallation(const wchar_t* installFolder, const wchar_t* program) {
  if (IsVistaOrLater()) {
    DisableLogonStartup(kProductName);
  } else {
    for (const wchar_t* name : kPreVistaRunValues)
      SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, name);
  }
  SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, kTrayRunValue);
  InstallFolderApproval approval(program);
  tw::RemoveFolderIf(installFolder, approval);
}

// Loads the shortcut and, when its stored target (environment references unexpanded) can be
// read, removes the installation in the target's folder. A target of up to 1,023 characters is
// used whole; a longer one would have to be cut, naming another folder, and is not used.
void RemoveThroughTarget(const wchar_t* shortcut) {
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
  RemoveInstallation(target, program);
}

// Finds the legacy shortcut in the all-users Start menu and, through its target, removes the
// installation; last deletes the shortcut. Does nothing when no shortcut is found.
void RemoveThroughShortcut() {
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
    RemoveThroughTarget(shortcut);
  }
  DeleteFileW(shortcut);
}

}  // namespace

void RemoveLegacyPackage(const wchar_t* uninstallKeyPath) {
  RemoveThroughShortcut();
  // An empty path would name HKLM itself.
  if (uninstallKeyPath != nullptr && uninstallKeyPath[0] != L'\0')
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, uninstallKeyPath);
}
