// How an uninstall entry's values are read as paths: locations as the system's own tools read
// them, and the folder of the program a command or an icon reference names. In process, against
// a scratch key of the prefix's registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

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

TEST(ProgramFolderOf, CutsQuotesArgumentsAndIconIndexes) {
  const struct {
    const wchar_t* command;
    const wchar_t* folder;  // null: no folder
  } cases[] = {
      {L"\"D:\\Apps\\Other App\\uninstall.exe\" /S", L"D:\\Apps\\Other App"},
      {L"\"D:\\Apps\\Other App\\app.exe\",0", L"D:\\Apps\\Other App"},
      {L"D:\\Apps\\Other App\\unins000.EXE /SILENT /LOG=C:\\x.log", L"D:\\Apps\\Other App"},
      {L"D:\\Apps\\Other App\\app.exe,0", L"D:\\Apps\\Other App"},
      {L"D:\\Apps\\Other App\\app.ico,-101", L"D:\\Apps\\Other App"},
      {L"D:\\Apps\\Other App\\remove.bat", L"D:\\Apps\\Other App"},
      // ".exe" inside a name does not end it.
      {L"D:\\Apps\\my.exes\\u.exe", L"D:\\Apps\\my.exes"},
      {L"D:/Apps/Other/u.exe", L"D:/Apps/Other"},
      {L"D:\\u.exe", L"D:\\"},
      {L"MsiExec.exe /X{00000000-0000-0000-0000-000000000000}", nullptr},
      {L"\\\\server\\share\\u.exe", nullptr},
      {L"rundll32.exe D:\\Apps\\x.dll,Remove", nullptr},
      {L"\"\"", nullptr},
      {L"D:", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tw_test::Narrow(c.command));
    wchar_t out[kListedFolderChars];
    wmemset(out, L'#', kListedFolderChars);
    EXPECT_EQ(c.folder != nullptr, ProgramFolderOf(c.command, out));
    EXPECT_EQ(std::wstring(c.folder != nullptr ? c.folder : L""), std::wstring(out));
  }
}

}  // namespace
