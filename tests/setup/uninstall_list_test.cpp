// How an uninstall entry's values are read as paths: locations as the system's own tools read
// them, and the folder of the program a command or an icon reference names. In process, against
// a scratch key of the prefix's registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "setup/command_text.h"

#include "setup/uninstall_list.h"
#include "tests/support/machine.h"

namespace {

const std::wstring kScratch = L"Software\\TarnwickTest\\UninstallList";

struct LocationCase {
  const char* name;
  DWORD type;
  std::wstring data;  // written with its terminator (REG_DWORD: four bytes of it)
  ListedFolder expected;
  std::wstring path;  // what is read, when kRead
};

TEST(ReadListedPath, ReadsLocationsAsTheSystemsToolsDo) {
  const std::wstring big(1000, L'b');
  SetEnvironmentVariableW(L"TW_LISTED_ROOT", L"D:\\Apps");
  SetEnvironmentVariableW(L"TW_LISTED_BIG", big.c_str());
  const std::wstring longest = L"D:\\" + std::wstring(1020, L'x');  // 1,023 characters
  const LocationCase cases[] = {
      {"plain", REG_SZ, L"D:\\Apps\\Other", ListedFolder::kRead, L"D:\\Apps\\Other"},
      {"quoted, blanks around", REG_SZ, L" \t\"D:\\Apps\\Other App\" ", ListedFolder::kRead,
       L"D:\\Apps\\Other App"},
      {"blanks inside the quotes", REG_SZ, L"\" D:\\Apps \"", ListedFolder::kRead, L"D:\\Apps"},
      {"one quote only", REG_SZ, L"\"D:\\Apps", ListedFolder::kRead, L"\"D:\\Apps"},
      {"reference in REG_SZ", REG_SZ, L"%TW_LISTED_ROOT%\\Other", ListedFolder::kRead,
       L"D:\\Apps\\Other"},
      {"reference in REG_EXPAND_SZ, quoted", REG_EXPAND_SZ, L"\"%TW_LISTED_ROOT%\\Other\"",
       ListedFolder::kRead, L"D:\\Apps\\Other"},
      {"1,023 characters", REG_SZ, longest, ListedFolder::kRead, longest},
      {"1,024 characters", REG_SZ, longest + L"x", ListedFolder::kUnreadable, L""},
      {"expansion that overflows", REG_SZ, L"D:\\%TW_LISTED_BIG%\\%TW_LISTED_BIG%",
       ListedFolder::kUnreadable, L""},
      {"REG_MULTI_SZ", REG_MULTI_SZ, L"D:\\Apps", ListedFolder::kUnreadable, L""},
      {"REG_BINARY", REG_BINARY, L"D:\\Apps", ListedFolder::kUnreadable, L""},
      {"REG_DWORD", REG_DWORD, L"D:", ListedFolder::kUnreadable, L""},
      {"empty", REG_SZ, L"", ListedFolder::kNone, L""},
      {"blanks and quotes only", REG_SZ, L"  \"\" ", ListedFolder::kNone, L""},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    tw_test::DeleteRegTree(HKEY_CURRENT_USER, kScratch);
    const DWORD bytes =
        c.type == REG_DWORD ? 4 : static_cast<DWORD>((c.data.size() + 1) * sizeof(wchar_t));
    ASSERT_TRUE(tw_test::SetRegBinary(HKEY_CURRENT_USER, kScratch, L"InstallLocation", c.type,
                                      c.data.c_str(), bytes));
    HKEY entry = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, kScratch.c_str(), 0, KEY_QUERY_VALUE, &entry));
    wchar_t out[kListedFolderChars];
    wmemset(out, L'#', kListedFolderChars);
    EXPECT_EQ(c.expected, ReadListedPath(entry, L"InstallLocation", out));
    EXPECT_EQ(c.path, std::wstring(out));
    wmemset(out, L'#', kListedFolderChars);
    EXPECT_EQ(ListedFolder::kNone, ReadListedPath(entry, L"Missing", out));
    EXPECT_EQ(L'\0', out[0]);
    RegCloseKey(entry);
  }
  tw_test::DeleteRegTree(HKEY_CURRENT_USER, kScratch);
  SetEnvironmentVariableW(L"TW_LISTED_ROOT", nullptr);
  SetEnvironmentVariableW(L"TW_LISTED_BIG", nullptr);
}

// Every drive path a command names, program and arguments alike, as the folders the listing
// then counts: quoted paths whole, unquoted ones at every blank and comma (a path may hold
// blanks), namespace prefixes removed. Rows whose match is not the command's first path show
// that the search goes on.
TEST(VisitCommandPaths, NamesEveryDrivePathOfACommand) {
  struct Collect : CommandPathVisitor {
    std::vector<std::wstring> folders;
    bool Visit(const wchar_t* path) override {
      wchar_t folder[kCommandPathChars];
      lstrcpynW(folder, path, kCommandPathChars);
      if (CutToFolder(folder)) folders.push_back(folder);
      return false;
    }
  };
  const std::wstring other = L"D:\\Apps\\Other App";
  const struct {
    const wchar_t* command;
    std::vector<std::wstring> folders;  // in the order handed on, duplicates kept
  } cases[] = {
      {L"\"D:\\Apps\\Other App\\uninstall.exe\" /S", {other}},
      {L"\"D:\\Apps\\Other App\\app.exe\",0", {other}},
      {L"D:\\Apps\\Other App\\app.exe,0", {L"D:\\Apps", other, other}},
      {L"D:\\Apps\\Other App\\app.ico,-101", {L"D:\\Apps", other, other}},
      {L"D:\\u.exe", {L"D:\\"}},
      {L"D:/Apps/Other/u.exe", {L"D:/Apps/Other"}},
      // A system uninstaller whose argument names the program's folder, unquoted and quoted.
      {L"C:\\WINDOWS\\unvise32.exe D:\\Apps\\Other App\\INSTALL.LOG",
       {L"C:\\WINDOWS", L"C:\\WINDOWS\\unvise32.exe D:\\Apps",
        L"C:\\WINDOWS\\unvise32.exe D:\\Apps\\Other App", L"D:\\Apps", other}},
      {L"RunDll32.exe \"D:\\Apps\\Other App\\uninst.dll\",Uninstall", {other}},
      {L"rundll32.exe D:\\Apps\\x.dll,Remove", {L"D:\\Apps", L"D:\\Apps"}},
      {L"unins.exe /LOG=D:\\Logs\\x.log", {L"D:\\Logs"}},
      {L"\\\\?\\D:\\Apps\\Other\\u.exe", {L"D:\\Apps\\Other"}},
      {L"\"\\??\\D:\\Apps\\Other\\u.exe\"", {L"D:\\Apps\\Other"}},
      // No drive path: a share, the Installer's own command, a drive without a separator, a
      // drive letter inside a word.
      {L"\\\\?\\UNC\\server\\share\\u.exe", {}},
      {L"\\\\server\\share\\u.exe", {}},
      {L"MsiExec.exe /X{00000000-0000-0000-0000-000000000000}", {}},
      {L"D:", {}},
      {L"xD:\\Apps\\u.exe", {}},
      {L"\"\"", {}},
      // Namespace spellings that are not "\\?\" or "\??\" name no drive: a device path, a
      // "\?\" inside a word.
      {L"\\\\.\\D:\\Apps\\u.exe", {}},
      {L"x\\?\\D:\\Apps\\u.exe", {}},
      // Every letter names a drive, the first and the last; a relative path names none.
      {L"A:\\Apps\\u.exe", {L"A:\\Apps"}},
      {L"\"Z:\\Apps\\u.exe\"", {L"Z:\\Apps"}},
      {L"unins.exe /D=..\\App\\x.log", {}},
      // A path that is not handed on (a drive's root) does not end the walk.
      {L"\"D:\\\" \"D:\\Apps\\u.exe\"", {L"D:\\Apps"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tw_test::Narrow(c.command));
    Collect collect;
    EXPECT_FALSE(VisitCommandPaths(c.command, collect));
    EXPECT_EQ(c.folders, collect.folders);
  }
}

// A path of 1,023 characters is handed on, one of 1,024 is not (it would have to be cut).
TEST(VisitCommandPaths, PathsAtTheRoomsEdge) {
  struct Count : CommandPathVisitor {
    int paths = 0;
    bool Visit(const wchar_t*) override { return ++paths, false; }
  };
  const std::wstring longest = L"D:\\" + std::wstring(kCommandPathChars - 4, L'x');
  Count fits, cut;
  VisitCommandPaths(longest.c_str(), fits);
  VisitCommandPaths((longest + L"x").c_str(), cut);
  EXPECT_EQ(1, fits.paths);
  EXPECT_EQ(0, cut.paths);
}

}  // namespace
