#include "setup/msi_removal.h"

#include <stdio.h>

#include "util/process/process.h"

namespace {

const int kFolderChars = 260;
const int kParameterChars = 2048;

const wchar_t kSystem32[] = L"\\system32";
const wchar_t kInstaller[] = L"\\msiexec.exe";
const wchar_t kRecacheFormat[] = L"/fv \"%s\" /qn /norestart";
const wchar_t kUninstallParameters[] =
    L"/uninstall {5D0C7B21-94E6-4A3F-B8D2-6E1F0A9C3B47} /qn /norestart REINSTALL_AGENT=1";

// Fills folder (kFolderChars) with the result of getFolder followed by tail. FALSE, with folder
// holding tail alone, when the folder cannot be obtained or the whole does not fit.
BOOL FolderWith(UINT(WINAPI* getFolder)(LPWSTR, UINT), const wchar_t* tail, wchar_t* folder) {
  ZeroMemory(folder, kFolderChars * sizeof(wchar_t));
  const UINT length = getFolder(folder, kFolderChars);
  const BOOL ok = length != 0 && length + lstrlenW(tail) < static_cast<UINT>(kFolderChars);
  if (!ok) folder[0] = L'\0';
  lstrcatW(folder, tail);
  return ok;
}

}  // namespace

void RemoveMsiPackage(const wchar_t* packagePath) {
  wchar_t directory[kFolderChars];
  FolderWith(GetWindowsDirectoryW, kSystem32, directory);

  // The installer is started by its full path: Setup runs elevated from wherever it was
  // downloaded to, and a program of that name beside it must never run in its place. Without
  // the system folder no path is certain to name the system's installer (the Windows folder can
  // be a per-user one), so nothing runs: the previous product stays installed, and the new
  // package is still opened.
  wchar_t installer[kFolderChars];
  if (!FolderWith(GetSystemDirectoryW, kInstaller, installer)) return;

  // A package path cut at the buffer's end would name another file: that run is left out.
  wchar_t recache[kParameterChars];
  const int written = _snwprintf(recache, kParameterChars, kRecacheFormat, packagePath);
  if (written >= 0 && written < kParameterChars)
    RunHiddenWithTimeout(directory, installer, recache);
  RunHiddenWithTimeout(directory, installer, kUninstallParameters);
}
