// The loaded user hives and path text expanded as its program sees it: with the folders of the
// other width, or with another user's own variables, never this process's for that user.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/machine.h"
#include "util/base/user_hives.h"

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  GetEnvironmentVariableW(name, value, MAX_PATH);
  return value;
}

// Expand's answer in a room of room characters, or "unresolved".
std::wstring Expanded(const tw::PathEnvironment& environment, const wchar_t* text, int room = 64) {
  std::vector<wchar_t> out(room);
  return environment.Expand(text, out.data(), room) ? std::wstring(out.data()) : L"unresolved";
}

TEST(PathEnvironment, ResolvesAsThisProcessOrAsTheProgramOfTheGivenWidth) {
  SetEnvironmentVariableW(L"TW_BASE_ROOT", L"D:\\Apps");
  const tw::PathEnvironment own;
  tw::PathEnvironment wide, narrow;
  wide.UseProgramFoldersOf(true);
  narrow.UseProgramFoldersOf(false);
  const std::wstring sixtyFour = Variable(L"ProgramW6432");
  const std::wstring thirtyTwo = Variable(L"ProgramFiles(x86)");
  ASSERT_FALSE(sixtyFour.empty());
  ASSERT_FALSE(thirtyTwo.empty());
  const struct {
    const tw::PathEnvironment& environment;
    const wchar_t* text;
    std::wstring expected;
  } cases[] = {
      {own, L"%TW_BASE_ROOT%\\Other", L"D:\\Apps\\Other"},
      {own, L"%tw_base_root%\\%TW_BASE_ROOT%", L"D:\\Apps\\D:\\Apps"},
      // A reference to no variable, and a lone percent sign, stay as they are.
      {own, L"C:\\%TW_BASE_NONE%\\x", L"C:\\%TW_BASE_NONE%\\x"},
      {own, L"C:\\100% sure", L"C:\\100% sure"},
      {own, L"100%%TW_BASE_ROOT%", L"100%D:\\Apps"},
      {own, L"%ProgramFiles%", Variable(L"ProgramFiles")},
      {own, L"%CommonProgramFiles%", Variable(L"CommonProgramFiles")},
      {wide, L"%ProgramFiles%\\App", sixtyFour + L"\\App"},
      {wide, L"%CommonProgramFiles%", Variable(L"CommonProgramW6432")},
      {narrow, L"%PROGRAMFILES%\\App", thirtyTwo + L"\\App"},
      {narrow, L"%CommonProgramFiles%", Variable(L"CommonProgramFiles(x86)")},
      {wide, L"%TW_BASE_ROOT%", L"D:\\Apps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tw_test::Narrow(c.text));
    EXPECT_EQ(c.expected, Expanded(c.environment, c.text));
  }
  // 63 characters fit the 64 of the test's room, 64 do not.
  const std::wstring longest(63, L'y');
  EXPECT_EQ(longest, Expanded(own, longest.c_str()));
  EXPECT_EQ(L"unresolved", Expanded(own, (longest + L"y").c_str()));
  EXPECT_EQ(L"unresolved", Expanded(own, (std::wstring(57, L'y') + L"%TW_BASE_ROOT%").c_str()));
  // A variable's name has room for 255 characters: a reference that long to no variable stays as
  // it is, a longer one is unresolved; so is a variable whose value does not fit 1,024
  // characters with its terminator.
  const std::wstring name255 = L"%" + std::wstring(255, L'n') + L"%";
  const std::wstring name256 = L"%" + std::wstring(256, L'n') + L"%";
  EXPECT_EQ(name255, Expanded(own, name255.c_str(), 2048));
  EXPECT_EQ(L"unresolved", Expanded(own, name256.c_str(), 2048));
  const std::wstring longestValue(1023, L'h');
  SetEnvironmentVariableW(L"TW_BASE_HUGE", longestValue.c_str());
  EXPECT_EQ(longestValue, Expanded(own, L"%TW_BASE_HUGE%", 2048));
  SetEnvironmentVariableW(L"TW_BASE_HUGE", (longestValue + L"h").c_str());
  EXPECT_EQ(L"unresolved", Expanded(own, L"%TW_BASE_HUGE%", 2048));
  SetEnvironmentVariableW(L"TW_BASE_HUGE", nullptr);
  SetEnvironmentVariableW(L"TW_BASE_ROOT", nullptr);
}

// 32-bit Windows has no folders of the other width: a program of either width sees its own
// there. (A narrow substitute for such a system: this process's variables of the other width are
// taken away for the check.)
TEST(PathEnvironment, WithoutFoldersOfTheOtherWidthTheOwnAreTheOnes) {
  const wchar_t* const kOtherWidth[] = {L"ProgramW6432", L"ProgramFiles(x86)",
                                        L"CommonProgramW6432", L"CommonProgramFiles(x86)"};
  std::vector<std::wstring> kept;
  for (const wchar_t* name : kOtherWidth) {
    kept.push_back(Variable(name));
    SetEnvironmentVariableW(name, nullptr);
  }
  tw::PathEnvironment wide, narrow;
  wide.UseProgramFoldersOf(true);
  narrow.UseProgramFoldersOf(false);
  EXPECT_EQ(Variable(L"ProgramFiles") + L"\\App", Expanded(wide, L"%ProgramFiles%\\App"));
  EXPECT_EQ(Variable(L"CommonProgramFiles"), Expanded(narrow, L"%CommonProgramFiles%"));
  for (size_t i = 0; i < kept.size(); ++i)
    SetEnvironmentVariableW(kOtherWidth[i], kept[i].empty() ? nullptr : kept[i].c_str());
}

// Another user's references come from that user's hive and profile; one that neither answers is
// unresolved, never filled in with this process's value (nor with nothing, where the profile the
// system lists cannot be read). Machine-wide variables are this process's.
TEST(PathEnvironment, ResolvesAnotherUsersReferencesFromThatUser) {
  const std::wstring hive = L"Software\\TarnwickTest\\Hive";
  const std::wstring bare = L"Software\\TarnwickTest\\BareHive";
  const std::wstring account = L"S-1-5-21-9-9-9-1009";
  const std::wstring profileList =
      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + account;
  const std::wstring unreadableAccount = L"S-1-5-21-9-9-9-1012";
  const std::wstring unreadableProfile =
      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + unreadableAccount;
  tw_test::DeleteRegTree(HKEY_CURRENT_USER, L"Software\\TarnwickTest");
  ASSERT_TRUE(tw_test::SetRegString(HKEY_CURRENT_USER, hive + L"\\Volatile Environment",
                                    L"USERPROFILE", L"C:\\Users\\bob"));
  ASSERT_TRUE(tw_test::SetRegString(HKEY_CURRENT_USER, hive + L"\\Environment", L"TW_BOB_TOOLS",
                                    L"%USERPROFILE%\\Tools", REG_EXPAND_SZ));
  ASSERT_TRUE(tw_test::SetRegString(
      HKEY_CURRENT_USER,
      hive + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", L"AppData",
      L"E:\\Roaming\\bob"));
  ASSERT_TRUE(
      tw_test::SetRegString(HKEY_CURRENT_USER, bare + L"\\Environment", L"TW_UNUSED", L"x"));
  ASSERT_TRUE(tw_test::SetRegString(HKEY_LOCAL_MACHINE, profileList, L"ProfileImagePath",
                                    L"C:\\Users\\carol", REG_EXPAND_SZ, KEY_WOW64_64KEY));
  const wchar_t daveProfile[] = L"C:\\Users\\dave";
  ASSERT_TRUE(tw_test::SetRegBinary(HKEY_LOCAL_MACHINE, unreadableProfile, L"ProfileImagePath",
                                    REG_BINARY, daveProfile, sizeof(daveProfile), KEY_WOW64_64KEY));
  HKEY bob = nullptr, carol = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, hive.c_str(), 0, KEY_READ, &bob));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, bare.c_str(), 0, KEY_READ, &carol));
  tw::PathEnvironment bobs, carols, daves;
  bobs.ReadUser(L"S-1-5-21-9-9-9-1008", bob);        // no profile listed: the volatile one counts
  carols.ReadUser(account.c_str(), carol);           // only the profile the system lists
  daves.ReadUser(unreadableAccount.c_str(), carol);  // a profile listed, its path not text
  const std::wstring windows = Variable(L"SystemRoot");
  const struct {
    const tw::PathEnvironment& environment;
    const wchar_t* text;
    std::wstring expected;
  } cases[] = {
      {bobs, L"%USERPROFILE%\\Docs", L"C:\\Users\\bob\\Docs"},
      {bobs, L"%TW_BOB_TOOLS%", L"C:\\Users\\bob\\Tools"},
      {bobs, L"%APPDATA%\\App", L"E:\\Roaming\\bob\\App"},
      {bobs, L"%LOCALAPPDATA%\\App", L"unresolved"},
      {bobs, L"%TEMP%", L"unresolved"},
      {bobs, L"%SystemRoot%\\x", windows + L"\\x"},
      {carols, L"%USERPROFILE%\\Docs", L"C:\\Users\\carol\\Docs"},
      {carols, L"%APPDATA%", L"unresolved"},
      {carols, L"%TW_BOB_TOOLS%", L"%TW_BOB_TOOLS%"},
      {daves, L"%USERPROFILE%\\Docs", L"unresolved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tw_test::Narrow(c.text));
    EXPECT_EQ(c.expected, Expanded(c.environment, c.text));
  }
  RegCloseKey(bob);
  RegCloseKey(carol);
  tw_test::DeleteRegTree(HKEY_CURRENT_USER, L"Software\\TarnwickTest");
  tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, profileList, KEY_WOW64_64KEY);
  tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, unreadableProfile, KEY_WOW64_64KEY);
}

// Every user hive loaded under HKEY_USERS, by its account: ".DEFAULT" is LocalSystem's, a user's
// classes hive is no user. Two hives of test users stand beside the prefix's own.
TEST(VisitLoadedUserHives, VisitsEveryUserOnce) {
  struct Collect : tw::UserHiveVisitor {
    std::vector<std::wstring> accounts;
    bool Visit(const wchar_t* account, HKEY) override {
      accounts.push_back(account);
      return false;
    }
  };
  const std::wstring user = L"S-1-5-21-9-9-9-1010";
  ASSERT_TRUE(tw_test::SetRegString(HKEY_USERS, user + L"\\Environment", L"TW", L"x"));
  ASSERT_TRUE(tw_test::SetRegString(HKEY_USERS, user + L"_Classes\\TW", L"TW", L"x"));
  Collect collect;
  EXPECT_FALSE(tw::VisitLoadedUserHives(collect));
  auto count = [&](const std::wstring& account) {
    int n = 0;
    for (const std::wstring& seen : collect.accounts)
      n += _wcsicmp(seen.c_str(), account.c_str()) == 0;
    return n;
  };
  EXPECT_EQ(1, count(user));
  EXPECT_EQ(0, count(user + L"_Classes"));
  EXPECT_EQ(1, count(L"S-1-5-18"));
  EXPECT_EQ(0, count(L".DEFAULT"));
  tw_test::DeleteRegTree(HKEY_USERS, user);
  tw_test::DeleteRegTree(HKEY_USERS, user + L"_Classes");
}

}  // namespace
