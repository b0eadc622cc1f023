// Platform queries against the real platform (Wine), with the kernel32 look-ups intercepted
// where a test needs a function to be missing.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "tests/support/import_hook.h"
#include "tests/support/machine.h"
#include "util/platform/platform.h"

namespace {

using tw_test::FileExists;
using tw_test::FolderExists;
using tw_test::ScratchFolder;

std::wstring OwnPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

HANDLE OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Runs program with one argument and waits for it; its exit code, or -1 when it did not start.
int RunAndWait(const std::wstring& program, const std::wstring& argument) {
  return static_cast<int>(tw_test::RunToEnd(L"\"" + program + L"\" \"" + argument + L"\"", 30000));
}

// GetProcAddress as the product sees it: every kernel32 function reported missing while set.
using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcAddressFn g_realGetProcAddress = nullptr;
bool g_hideAll = false;
FARPROC WINAPI HidingGetProcAddress(HMODULE module, LPCSTR name) {
  if (g_hideAll) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return g_realGetProcAddress(module, name);
}

// --- GetModuleFolder --------------------------------------------------------------------------

TEST(GetModuleFolder, IsTheProgramFolderWithItsBackslashAndZeroFillsTheRest) {
  const std::wstring own = OwnPath();
  const std::wstring expected = own.substr(0, own.rfind(L'\\') + 1);
  ASSERT_GT(expected.size(), 3u);

  wchar_t out[300];
  for (wchar_t& c : out) c = 0xBEEF;
  EXPECT_EQ(out, GetModuleFolder(out, 300));
  EXPECT_EQ(expected, std::wstring(out));
  EXPECT_EQ(L'\\', out[expected.size() - 1]);
  for (size_t i = expected.size(); i < 300; ++i) ASSERT_EQ(0, out[i]) << "unit " << i;
}

TEST(GetModuleFolder, ACapacityThatCutsItKeepsTheOutputTerminated) {
  const std::wstring own = OwnPath();
  wchar_t out[16];
  for (wchar_t& c : out) c = 0xBEEF;
  GetModuleFolder(out, 5);
  EXPECT_EQ(own.substr(0, 4), std::wstring(out));
  EXPECT_EQ(0, out[4]);
  for (int i = 5; i < 16; ++i) EXPECT_EQ(0xBEEF, out[i]) << "written beyond the capacity at " << i;

  for (wchar_t& c : out) c = 0xBEEF;
  GetModuleFolder(out, 1);
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(0xBEEF, out[1]);
}

// --- File_GetSize and File_IsReadable ---------------------------------------------------------

class FileQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = ScratchFolder(L"platform_files");
    file_ = folder_ + L"\\data.bin";
    ASSERT_TRUE(tw_test::WriteTextFile(file_, std::string(1234, 'x')));
  }
  void TearDown() override { tw_test::RemoveTree(folder_); }
  std::wstring folder_;
  std::wstring file_;
};

TEST_F(FileQueries, SizeIsTheLow32BitsOfAFiveGigabyteFile) {
  const std::wstring big = folder_ + L"\\sparse.bin";
  HANDLE h = OpenFile(big, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // The file system here keeps a file extended this way sparse: no 5 GB are written.
  LARGE_INTEGER end;
  end.QuadPart = 5000000000LL;
  ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);

  EXPECT_EQ(705032704u, File_GetSize(big.c_str()));
  EXPECT_EQ(1234u, File_GetSize(file_.c_str()));
}

TEST_F(FileQueries, SizeIsZeroForAMissingFileAndOneHeldOpen) {
  EXPECT_EQ(0u, File_GetSize((folder_ + L"\\missing.bin").c_str()));
  HANDLE reader = OpenFile(file_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  EXPECT_EQ(0u, File_GetSize(file_.c_str()));
  CloseHandle(reader);
  EXPECT_EQ(1234u, File_GetSize(file_.c_str()));
}

TEST_F(FileQueries, ReadableOnlyWhereOthersAtMostRead) {
  struct Case {
    const char* what;
    DWORD heldAccess;  // 0: nobody holds the file
    DWORD heldShare;
    int expected;
  } cases[] = {
      {"not held", 0, 0, 1},
      {"held for reading", GENERIC_READ, FILE_SHARE_READ, 1},
      {"held for writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
      {"held without sharing", GENERIC_READ, 0, 0},
  };
  for (const Case& c : cases) {
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.heldAccess != 0) {
      held = OpenFile(file_, c.heldAccess, c.heldShare, OPEN_EXISTING);
      ASSERT_NE(INVALID_HANDLE_VALUE, held) << c.what;
    }
    EXPECT_EQ(c.expected, File_IsReadable(file_.c_str())) << c.what;
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  }
  EXPECT_EQ(0, File_IsReadable((folder_ + L"\\missing.bin").c_str()));
  EXPECT_EQ(0, File_IsReadable(folder_.c_str())) << "a folder is not a readable file";
}

// --- File_DeleteByShell -----------------------------------------------------------------------

TEST_F(FileQueries, ShellDeletesOnePathAndAFolderWithItsContents) {
  // One path: the list still ends with a second NUL.
  std::wstring one = file_;
  one.push_back(L'\0');
  EXPECT_EQ(0, File_DeleteByShell(one.c_str()));
  EXPECT_FALSE(FileExists(file_));

  const std::wstring tree = folder_ + L"\\tree";
  tw_test::MakeFolders(tree + L"\\inner\\deeper");
  ASSERT_TRUE(tw_test::WriteTextFile(tree + L"\\a.txt", "a"));
  ASSERT_TRUE(tw_test::WriteTextFile(tree + L"\\inner\\deeper\\b.txt", "b"));
  const std::wstring other = folder_ + L"\\other.txt";
  ASSERT_TRUE(tw_test::WriteTextFile(other, "o"));
  std::wstring two = tree;
  two.push_back(L'\0');
  two += other;
  two.push_back(L'\0');
  EXPECT_EQ(0, File_DeleteByShell(two.c_str()));
  EXPECT_FALSE(FolderExists(tree));
  EXPECT_FALSE(FileExists(other));
  EXPECT_TRUE(FolderExists(folder_)) << "only what was listed goes";

  std::wstring missing = folder_ + L"\\missing.txt";
  missing.push_back(L'\0');
  EXPECT_NE(0, File_DeleteByShell(missing.c_str()));
}

// The request the shell gets, recorded on its way through this program's import table. Its
// flags cannot be told from the outcome: a file sent to the Recycle Bin (FOF_ALLOWUNDO) leaves
// its folder too, and the questions and error boxes the other flags keep away would only show
// on a failure, waiting for a user.
struct ShellRequest {
  HWND owner;
  UINT operation;
  std::wstring from;  // the list with its closing NUL
  const wchar_t* to;
  FILEOP_FLAGS flags;
  BOOL aborted;
  void* mappings;
  std::wstring title;  // "(null)" for none
};
std::vector<ShellRequest> g_shellRequests;
std::wstring PathList(const wchar_t* list) {
  if (list == nullptr) return L"(null)";
  size_t units = 0;
  while (list[units] != L'\0' || list[units + 1] != L'\0') ++units;
  return std::wstring(list, units + 1);
}
decltype(&SHFileOperationW) g_realShellOperation = nullptr;
int WINAPI RecordShellOperation(SHFILEOPSTRUCTW* request) {
  g_shellRequests.push_back({request->hwnd, request->wFunc, PathList(request->pFrom), request->pTo,
                             request->fFlags, request->fAnyOperationsAborted,
                             request->hNameMappings,
                             request->lpszProgressTitle ? request->lpszProgressTitle : L"(null)"});
  return g_realShellOperation(request);
}

TEST_F(FileQueries, ShellIsAskedForADeletionWithoutQuestionsErrorBoxesOrRecycleBin) {
  g_shellRequests.clear();
  std::wstring list = file_;
  list.push_back(L'\0');
  {
    tw_test::ScopedImportHook hook("SHELL32.dll", "SHFileOperationW",
                                   reinterpret_cast<void*>(&RecordShellOperation));
    ASSERT_TRUE(hook.installed());
    g_realShellOperation = hook.original<decltype(&SHFileOperationW)>();
    EXPECT_EQ(0, File_DeleteByShell(list.c_str()));
  }
  EXPECT_FALSE(FileExists(file_));
  ASSERT_EQ(1u, g_shellRequests.size());
  const ShellRequest& r = g_shellRequests[0];
  EXPECT_EQ(nullptr, r.owner);
  EXPECT_EQ(static_cast<UINT>(FO_DELETE), r.operation);
  EXPECT_EQ(list, r.from) << "the caller's list, as it is";
  EXPECT_EQ(nullptr, r.to);
  // FOF_NOCONFIRMATION | FOF_SIMPLEPROGRESS | FOF_NOERRORUI, and no other flag.
  EXPECT_EQ(0x0510, r.flags);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(nullptr, r.mappings);
  EXPECT_EQ(L"", r.title) << "an empty progress title, not none";
}

// --- Sys_ queries -----------------------------------------------------------------------------

// The version as a copy of os_version_probe.exe sees it, with AppDefaults\<its name>\Version set
// to windowsVersion (empty: the prefix's own version, Windows 7).
std::string ProbeVersion(const wchar_t* windowsVersion) {
  const std::wstring key = L"Software\\Wine\\AppDefaults\\os_version_probe.exe";
  tw_test::DeleteRegTree(HKEY_CURRENT_USER, key);
  if (*windowsVersion != L'\0') {
    EXPECT_TRUE(tw_test::SetRegString(HKEY_CURRENT_USER, key, L"Version", windowsVersion));
  }
  const std::wstring folder = ScratchFolder(L"platform_version");
  const std::wstring result = folder + L"\\version.txt";
  EXPECT_EQ(0, RunAndWait(tw_test::WinPath(OS_VERSION_PROBE_EXE), result));
  std::string text = tw_test::ReadTextFile(result);
  tw_test::DeleteRegTree(HKEY_CURRENT_USER, key);
  tw_test::RemoveTree(folder);
  return text;
}

TEST(SysGetOSVersion, WindowsSevenGivesSixOneAndAProductType) {
  DWORD major = 0xDEADBEEF, minor = 0xDEADBEEF, product = 0xDEADBEEF;
  Sys_GetOSVersion(&major, &minor, &product);
  EXPECT_EQ(6u, major);
  EXPECT_EQ(1u, minor);
  DWORD expectedProduct = 0;
  ASSERT_TRUE(GetProductInfo(6, 1, 0, 0, &expectedProduct));
  EXPECT_NE(0u, expectedProduct);
  EXPECT_EQ(expectedProduct, product);
  EXPECT_EQ("6 1 " + std::to_string(expectedProduct), ProbeVersion(L""));
}

TEST(SysGetOSVersion, WindowsXpGivesFiveTwoAndProductTypeZero) {
  EXPECT_EQ("5 2 0", ProbeVersion(L"winxp64"));
}

TEST(SysQueries, UILanguageIsTheUsersOne) {
  EXPECT_EQ(GetUserDefaultUILanguage(), Sys_GetUILanguage());
}

// The shipping 32-bit build runs under WOW64 on 64-bit Windows (its tests run in a WoW64
// prefix); the 64-bit build never does.
TEST(SysQueries, Wow64ExactlyForThe32BitBuild) {
#ifdef _WIN64
  EXPECT_EQ(0, Sys_IsWow64());
#else
  EXPECT_EQ(1, Sys_IsWow64());
#endif
}

TEST(SysQueries, FallbacksWhenTheKernelFunctionsAreMissing) {
  tw_test::ScopedImportHook hook("KERNEL32.dll", "GetProcAddress",
                                 reinterpret_cast<void*>(&HidingGetProcAddress));
  ASSERT_TRUE(hook.installed());
  g_realGetProcAddress = hook.original<GetProcAddressFn>();
  g_hideAll = true;
  const LANGID language = Sys_GetUILanguage();
  const int wow64 = Sys_IsWow64();
  DWORD major = 0xDEADBEEF, minor = 0xDEADBEEF, product = 0xDEADBEEF;
  Sys_GetOSVersion(&major, &minor, &product);
  g_hideAll = false;

  EXPECT_EQ(1033, language);
  EXPECT_EQ(0, wow64);
  EXPECT_EQ(6u, major);
  EXPECT_EQ(1u, minor);
  EXPECT_EQ(0u, product);
}

}  // namespace
