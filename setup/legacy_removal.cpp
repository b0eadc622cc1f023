#include "setup/legacy_removal.h"

#include <windows.h>
#include <objbase.h>
#include <stdio.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wchar.h>

#include "logonstart/logon_start.h"
#include "product/product_names.h"
#include "setup/listed_folders.h"
#include "setup/product_lookup.h"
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

const int kShellPathChars = 260;  // the programs folder; the shortcut path
const int kTargetChars = 1024;    // the shortcut target's room, terminator included
// The Run values the legacy package wrote before Vista, where later systems have its task.
const wchar_t* const kPreVistaRunValues[] = {kProductName, kLegacyProductName};

// The install folder the shortcut names is removed only when it is shown to be the product's:
// it holds the tray program (the shortcut's program) as a file of its own; it is the install
// location the product's uninstall entry names, where it names one, and that location can be
// read; it neither is nor holds the folder Setup runs from or the new package; and it neither is
// nor holds the folder of any other program the machine lists (listed_folders.h), nor a folder
// whose place cannot be told. It is made from what was read before anything is removed (the
// product's entry, Setup's folder); what the machine lists is read once, for the first folder
// that reaches that check; every check asks the folder as opened, by identity.
class InstallFolderApproval : public tw::FolderApproval {
 public:
  // program: the single name the shortcut's target ends in; setupFolder as for
  // RemoveLegacyPackage. Both, and product, outlive the approval.
  InstallFolderApproval(const wchar_t* program, const InstalledProduct& product,
                        const wchar_t* setupFolder)
      : program_(program), product_(product), setupFolder_(setupFolder) {
    setupFolderKnown_ = setupFolder != nullptr &&
                        FormatPath(packageFolder_, kPackageFolderChars, L"%s\\data", setupFolder);
    // "C:" (Setup.exe at a drive's root) runs from "C:\".
    if (setupFolderKnown_ && lstrlenW(setupFolder) == 2 &&
        FormatPath(driveRoot_, kDriveRootChars, L"%s\\", setupFolder)) {
      setupFolder_ = driveRoot_;
    }
  }

  const wchar_t* Refusal(const tw::OpenedFolder& folder) override {
    // A file name, compared as the file system compares names.
    if (!tw::SameFileName(program_, kTrayProgram)) return L"the shortcut names another program";
    if (!folder.HoldsSingleNameFile(program_)) return L"no program file of its own";
    if (product_.listedLocationRead == ListedFolder::kUnreadable)
      return L"the install location cannot be read";
    if (product_.listedLocationRead == ListedFolder::kRead && !folder.Is(product_.listedLocation))
      return L"not the install location";
    if (!setupFolderKnown_) return L"Setup's folder unknown";
    LONG status = 0;
    const wchar_t* const kOwn[] = {setupFolder_, packageFolder_};
    for (const wchar_t* own : kOwn) {
      if (folder.HoldingOf(own, true, &status) != tw::Holding::kNotHeld)
        return L"Setup's own folder";
    }
    // What the machine lists is read only for a folder that got this far (the product's entry
    // still exists: it goes after the removal).
    listed_.Read(product_.keyPath);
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
  static const int kPackageFolderChars = tw::kProgramPathChars + 8;
  static const int kDriveRootChars = 4;
  static const int kReasonChars = 64;

  const wchar_t* const program_;
  const InstalledProduct& product_;
  const wchar_t* setupFolder_;
  wchar_t driveRoot_[kDriveRootChars] = {};
  wchar_t packageFolder_[kPackageFolderChars] = {};
  bool setupFolderKnown_ = false;
  ListedFolders listed_;
  wchar_t reason_[kReasonChars] = {};
};

// Finds the legacy shortcut in the all-users Start menu: its path into shortcut
// (kShellPathChars), traced, then, when there is one, its name as stored on disk, traced again.
// False when there is none or its path does not fit.
bool FindLegacyShortcut(wchar_t* shortcut) {
  wchar_t programs[kShellPathChars] = {};
  if (!SHGetSpecialFolderPathW(nullptr, programs, CSIDL_COMMON_PROGRAMS, FALSE)) return false;
  if (!FormatPath(shortcut, kShellPathChars, L"%s\\Orvane Utility\\%s.Lnk", programs,
                  kLegacyProductName)) {
    return false;
  }
  DebugTrace(L"szLnk = %s\n", shortcut);

  WIN32_FIND_DATAW found;
  tw::UniqueFind search(FindFirstFileW(shortcut, &found));
  if (!search) return false;
  // The name as stored on disk, whatever its letter case.
  if (!FormatPath(shortcut, kShellPathChars, L"%s\\Orvane Utility\\%s", programs,
                  found.cFileName)) {
    return false;
  }
  DebugTrace(L"szLnk after FindFirstFile = %s\n", shortcut);
  return true;
}

// Reads the shortcut's stored target (environment references unexpanded) into target, which
// is empty and has kTargetChars + 1 units: one more than a target may fill, so that a longer one
// shows as one. False when the shortcut cannot be loaded or its target cannot be read
// whole. A target of up to 1,023 characters is read whole (an empty one too); a longer one would
// have to be cut, naming another folder. Needs a COM apartment.
bool ReadShortcutTarget(const wchar_t* shortcut, wchar_t* target) {
  tw::ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.put_void()))) {
    return false;
  }
  tw::ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) ||
      FAILED(file->Load(shortcut, STGM_READ))) {
    return false;
  }
  // S_FALSE (no path) leaves the target empty.
  if (FAILED(link->GetPath(target, kTargetChars + 1, nullptr, SLGP_RAWPATH))) return false;
  target[kTargetChars] = L'\0';
  return lstrlenW(target) < kTargetChars;
}

// Removes the legacy package's logon start-up entries: its logon task from Vista on (before, its
// Run values), and the tray program's Run value.
void RemoveLogonEntries() {
  if (IsVistaOrLater()) {
    DisableLogonStartup(kLegacyProductName);
  } else {
    for (const wchar_t* name : kPreVistaRunValues)
      SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, name);
  }
  SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, kTrayRunValue);
}

}  // namespace

void RemoveLegacyPackage(const InstalledProduct& product, const wchar_t* setupFolder,
                         const tw::ProtectedAreas* areas) {
  wchar_t shortcut[kShellPathChars];
  if (FindLegacyShortcut(shortcut)) {
    {
      // A single-threaded apartment, left again before the shortcut is deleted.
      tw::ComApartment apartment;
      apartment.Join(COINIT_APARTMENTTHREADED);
      wchar_t target[kTargetChars + 1] = {};
      if (ReadShortcutTarget(shortcut, target)) {
        // The target's folder and its program; a target without a folder names the empty path,
        // which RemoveFolder refuses.
        wchar_t* lastBackslash = wcsrchr(target, L'\\');
        const wchar_t* program = L"";
        if (lastBackslash != nullptr) {
          *lastBackslash = L'\0';
          program = lastBackslash + 1;
        } else {
          target[0] = L'\0';
        }
        RemoveLogonEntries();
        InstallFolderApproval approval(program, product, setupFolder);
        tw::RemoveFolderIf(target, approval, areas);
      }
    }
    DeleteFileW(shortcut);
  }
  // An empty path would name HKLM itself.
  if (product.keyPath[0] != L'\0') SHDeleteKeyW(HKEY_LOCAL_MACHINE, product.keyPath);
}
