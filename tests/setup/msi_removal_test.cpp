// The hidden, bounded installer runs. The two installer command lines are read from this
// program's own ShellExecuteExW calls (observed, and answered without starting anything). The
// bounded run itself (RunHiddenWithTimeout, util/process) is tested in tests/process.
#include <gtest/gtest.h>

#include <string>

#include "setup/msi_removal.h"
#include "tests/process/process_test_support.h"
#include "tests/support/import_hook.h"

namespace {

using proc_test::ExecuteCall;
using proc_test::ShellExecuteSpy;

const wchar_t kUninstall[] =
    L"/uninstall {5D0C7B21-94E6-4A3F-B8D2-6E1F0A9C3B47} /qn /norestart REINSTALL_AGENT=1";

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return folder;
}

std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH] = {};
  GetWindowsDirectoryW(folder, MAX_PATH);
  return folder;
}

// --- RemoveMsiPackage: what the installer is started with ------------------------------------

void ExpectInstallerRun(const ExecuteCall& call, const std::wstring& directory,
                        const std::wstring& parameters) {
  EXPECT_EQ(sizeof(SHELLEXECUTEINFOW), call.cbSize);
  EXPECT_EQ(static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS), call.fMask);
  EXPECT_EQ(nullptr, call.hwnd);
  EXPECT_EQ(L"open", call.verb);
  EXPECT_EQ(SystemFolder() + L"\\msiexec.exe", call.file);
  EXPECT_EQ(parameters, call.parameters);
  EXPECT_EQ(directory, call.directory);
  EXPECT_EQ(SW_HIDE, call.nShow);
}

TEST(RemoveMsiPackage, RecachesThenUninstallsHiddenByTheInstallersFullPath) {
  ShellExecuteSpy spy(ShellExecuteSpy::kSucceedNoProcess);
  ASSERT_TRUE(spy.installed());
  // A package path with blanks reaches the installer whole, in double quotes.
  RemoveMsiPackage(L"C:\\Setup Media\\New Folder\\data\\409.msi");
  ASSERT_EQ(2u, spy.calls().size());
  const std::wstring directory = WindowsFolder() + L"\\system32";
  ExpectInstallerRun(spy.calls()[0], directory,
                     L"/fv \"C:\\Setup Media\\New Folder\\data\\409.msi\" /qn /norestart");
  ExpectInstallerRun(spy.calls()[1], directory, kUninstall);
}

// Wine always knows its folders: their failures are made by failing this program's calls.
UINT WINAPI NoFolder(LPWSTR, UINT) {
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

TEST(RemoveMsiPackage, WithoutTheWindowsFolderRunsFromSystem32AtTheRoot) {
  tw_test::ScopedImportHook hook("KERNEL32.dll", "GetWindowsDirectoryW",
                                 reinterpret_cast<void*>(&NoFolder));
  ASSERT_TRUE(hook.installed());
  ShellExecuteSpy spy(ShellExecuteSpy::kSucceedNoProcess);
  RemoveMsiPackage(L"C:\\media\\data\\409.msi");
  ASSERT_EQ(2u, spy.calls().size());
  ExpectInstallerRun(spy.calls()[0], L"\\system32",
                     L"/fv \"C:\\media\\data\\409.msi\" /qn /norestart");
  ExpectInstallerRun(spy.calls()[1], L"\\system32", kUninstall);
}

TEST(RemoveMsiPackage, WithoutTheSystemFolderStartsNothing) {
  // Never "msiexec.exe" by its bare name: Setup runs elevated from a downloads folder.
  tw_test::ScopedImportHook hook("KERNEL32.dll", "GetSystemDirectoryW",
                                 reinterpret_cast<void*>(&NoFolder));
  ASSERT_TRUE(hook.installed());
  ShellExecuteSpy spy(ShellExecuteSpy::kSucceedNoProcess);
  RemoveMsiPackage(L"C:\\media\\data\\409.msi");
  EXPECT_TRUE(spy.calls().empty());
}

}  // namespace
