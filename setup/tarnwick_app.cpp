#include "setup/tarnwick_app.h"

#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

#include "product/product_names.h"
#include "setup/driver_gate.h"
#include "setup/legacy_removal.h"
#include "setup/msi_removal.h"
#include "setup/product_lookup.h"
#include "util/base/debug_trace.h"
#include "util/base/program_folder.h"
#include "util/base/system_function.h"
#include "util/process/process.h"
#include "util/removal/folder_removal.h"
#include "util/removal/protected_folders.h"

// Static initialisation, in this order: the close message, then the application object.
UINT g_closeMessage = RegisterWindowMessageW(L"Global\\OrvaneVoltMiraCloseEvent");
CTarnwickApp theApp;

namespace {

const int kOwnPathChars = tw::kProgramPathChars;
const int kPackagePathChars = kOwnPathChars + 16;
// The leftover files of the previous installation, in the order they are deleted.
const wchar_t* const kLeftoverFiles[] = {
    L"UnitTable.dat",
    L"hwcfg_x32.exe",
    L"hwcfg_x64.exe",
    L"PortRestart.exe",
};
const wchar_t kLegacyBound[] = L"2.0.4";

// Setup runs elevated from whatever folder it was downloaded to: DLLs are searched in the
// system folder only, so that one planted beside it is never loaded.
void RestrictDllSearch() {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  typedef BOOL(WINAPI * SetDllDirectoryFn)(LPCWSTR);
  auto setDefault = tw::SystemFunction<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories");
  if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  // Older systems: at least take the current folder out of the search.
  auto setDirectory = tw::SystemFunction<SetDllDirectoryFn>("SetDllDirectoryW");
  if (setDirectory != nullptr) setDirectory(L"");
}

}  // namespace

BOOL CTarnwickApp::InitInstance() {
  RestrictDllSearch();
  DebugTrace(L"Start Tarnwick\n");

  if (IsDriverRemovalPending()) {
    MessageBoxW(nullptr,
                L"You have just uninstalled the Volt Mira without restarting your computer.\n"
                L"Please restart your computer and install it again!",
                L"Please restart your computer first", MB_OK | MB_ICONWARNING);
    return TRUE;
  }

  // Setup's own folder, read once: the package lies in it, and the legacy removal refuses a
  // folder that is or holds it. Where Setup's own path cannot be read whole there is no package
  // path (a cut one would name another file), and nothing is opened.
  wchar_t ownDirectory[kOwnPathChars] = {};
  wchar_t packagePath[kPackagePathChars] = {};
  const bool ownDirectoryKnown = tw::ReadProgramFolder(ownDirectory, kOwnPathChars);
  if (ownDirectoryKnown)
    _snwprintf(packagePath, kPackagePathChars - 1, L"%s\\data\\409.msi", ownDirectory);

  InstalledProduct product;
  if (FindInstalledProduct(&product)) {
    // The protected areas, read once for both removals below.
    const tw::ProtectedAreas areas;
    // Through the install folder's handle, under the removal's rules: never behind a link, never
    // in a protected area, never a folder or a link of that name.
    tw::DeleteFilesIn(product.location, kLeftoverFiles,
                      sizeof(kLeftoverFiles) / sizeof(kLeftoverFiles[0]), &areas);
    DebugTrace(L"Need to remove previous version\n");
    PostMessageW(HWND_BROADCAST, g_closeMessage, 0, 0);
    Proc_KillByList(kTrayProgram);
    if (IsVersionLess(product.version, kLegacyBound)) {
      DebugTrace(L"Remove InstallShield-based package");
      RemoveLegacyPackage(product, ownDirectoryKnown ? ownDirectory : nullptr, &areas);
    } else {
      DebugTrace(L"Remove MSI-based package");
      RemoveMsiPackage(packagePath);
    }
  }

  DebugTrace(L"Install new version\n");
  DebugTrace(L"Try to launch %s\n", packagePath);
  if (packagePath[0] != L'\0')
    ShellExecuteW(nullptr, L"open", packagePath, m_lpCmdLine, nullptr, SW_SHOW);
  return TRUE;
}
