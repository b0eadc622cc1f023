#include "setup/legacy_removal.h"

#include <windows.h>
#include <objbase.h>
#include <stdio.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wchar.h>

#include "logonstart/logon_start.h"
#include "setup/listed_folders.h"
#include "setup/uninstall_list.h"
#include "util/base/bounded_format.h"
#include "util/base/com_apartment.h"
#include "util/base/debug_trace.h"
#include "util/base/file_names.h"
#include "util/base/handles.h"
#include "util/base/program_folder.h"
#include "util/platform/winver.h"
#include "util/removal/folder_removal.h"

namespace {

const int kShellPathChars = 260;              // the programs folder; the shortcut path
const int kTargetChars = 1024;                // the shortcut target's room, terminator included
const wchar_t kProductName[] = L"Volt Mira";  // shortcut name and logon task name
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kPreVistaRunValues[] = {L"Orvane Volt Mira", L"Volt Mira"};
const wchar_t kTrayRunValue[] = L"VoltMiraTray";
const wchar_t kTrayProgram[] = L"VoltMira.exe";  // the program Setup ends and Launcher registers

// The install folder the shortcut names is removed only when it is shown to be the product's:
// it holds the tray program (the shortcut's program) as a file of its own; it is the install
// location the product's uninstall entry names, where it names one, and that location can be
// read; it neither is nor holds the folder Setup runs from or the new package; and it neither is
// nor holds the folder of any other program the machine lists (listed_folders.h), nor a folder
// whose place cannot be told. What it needs from the machine is read once, before anything is
// removed, and every check asks the folder as opened, by identity.
class InstallFolderApproval : public tw::FolderApproval {
 public:
  explicit InstallFolderApproval(const wchar_t* uninstallKeyPath)
      : keyPath_(uninstallKeyPath),
        location_(ReadProductInstallLocation(uninstallKeyPath, installLocation_)) {
    setupFolderKnown_ =
        tw::ReadProgramFolder(setupFolder_, kSetupFolderChars - 1) &&
        FormatPath(packageFolder_, kSetupFolderChars + 8, L"%s\\data", setupFolder_);
    // "C:" (Setup.exe at a drive's root) runs from "C:\".
    if (setupFolderKnown_ && lstrlenW(setupFolder_) == 2) lstrcatW(setupFolder_, L"\\");
  }

  // The program the shortcut names (a single name, in the folder removed).
  void NameProgram(const wchar_t* program) { program_ = program; }

  const wchar_t* Refusal(const tw::OpenedFolder& folder) override {
    // A file name, compared as the file system compares names.
    if (!tw::SameFileName(program_, kTrayProgram)) return L"the shortcut names another program";
    if (!folder.HoldsSingleNameFile(program_)) return L"no program file of its own";
    if (location_ == ListedFolder::kUnreadable) return L"the install location cannot be read";
    if (location_ == ListedFolder::kRead && !folder.Is(installLocation_))
      return L"not the install location";
    if (!setupFolderKnown_) return L"Setup's folder unknown";
    LONG status = 0;
    const wchar_t* const kOwn[] = {setupFolder_, packageFolder_};
    for (const wchar_t* own : kOwn) {
      if (folder.HoldingOf(own, true, &status) != tw::Holding::kNotHeld)
        return L"Setup's own folder";
    }
    // What the machine lists is read only for a folder that got this far (the entry at keyPath_
    // still exists: it goes after the removal).
    listed_.Read(keyPath_);
    for (int i = 0; i < listed_.count(); ++i) {
      const tw::Holding holding =
          folder.HoldingOf(listed_.folder(i), listed_.by(i) == ListedBy::kMachine, &status);
      if (holding == tw::Holding::kHeld) return L"holds another program's folder";
      if (holding == tw::Holding::kUnknown) {
        if (status == tw::kStatusBehindLink) return L"another program's folder lies behind a link";
        _snwprintf(reason_, kReasonChars - 1, L"another program's folder cannot be read (0x%08lX)",
                   static_cast<unsigned long>(status));
        return reason_;
      }
    }
    return nullptr;
  }

 private:
  static const int kSetupFolderChars = tw::kProgramPathChars + 1;
  static const int kReasonChars = 64;

  const wchar_t* keyPath_;
  const wchar_t* program_ = L"";
  wchar_t installLocation_[kListedFolderChars];
  ListedFolder location_;
  wchar_t setupFolder_[kSetupFolderChars] = {};
  wchar_t packageFolder_[kSetupFolderChars + 8] = {};
  bool setupFolderKnown_ = false;
  ListedFolders listed_;
  wchar_t reason_[kReasonChars] = {};
};

// Removes the logon start-up entries of the legacy package, then its install folder, when
// approval shows it to be the product's.
void RemoveInstallation(const wchar_t* installFolder, InstallFolderApproval& approval,
                        const tw::ProtectedAreas* areas) {
  if (IsVistaOrLater()) {
    DisableLogonStartup(kProductName);
  } else {
    for (const wchar_t* name : kPreVistaRunValues)
      SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, name);
  }
  SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, kTrayRunValue);
  tw::RemoveFolderIf(installFolder, approval, areas);
}

// Loads the shortcut and, when its stored target (environment references unexpanded) can be
// read, removes the installation in the target's folder. A target of up to 1,023 characters is
// used whole; a longer one would have to be cut, naming another folder, and is not used.
void RemoveThroughTarget(const wchar_t* shortcut, InstallFolderApproval& approval,
                         const tw::ProtectedAreas* areas) {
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
  if (lastBackslash != nullptr) {
    *lastBackslash = L'\0';
    approval.NameProgram(lastBackslash + 1);
  } else {
    target[0] = L'\0';  // no folder at all: RemoveFolder refuses the empty path
  }
  RemoveInstallation(target, approval, areas);
}

// Finds the legacy shortcut in the all-users Start menu and, through its target, removes the
// installation; last deletes the shortcut. Does nothing when no shortcut is found.
void RemoveThroughShortcut(InstallFolderApproval& approval, const tw::ProtectedAreas* areas) {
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
    // A single-threaded apartment, left again before the shortcut is deleted.
    tw::ComApartment apartment;
    apartment.Join(COINIT_APARTMENTTHREADED);
    RemoveThroughTarget(shortcut, approval, areas);
  }
  DeleteFileW(shortcut);
}

}  // namespace

void RemoveLegacyPackage(const wchar_t* uninstallKeyPath, const tw::ProtectedAreas* areas) {
  {
    // Read before the entry goes: the folder removed must be the one it names.
    InstallFolderApproval approval(uninstallKeyPath);
    RemoveThroughShortcut(approval, areas);
  }
  // An empty path would name HKLM itself.
  if (uninstallKeyPath != nullptr && uninstallKeyPath[0] != L'\0')
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, uninstallKeyPath);
}
