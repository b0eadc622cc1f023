// Path text read from the registry: never cut, at the edge of its room. In process, against a
// scratch key of the prefix's registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/support/import_hook.h"
#include "tests/support/machine.h"
#include "util/base/registry_value.h"

namespace {

const std::wstring kScratch = L"Software\\TarnwickTest\\RegistryValue";
const int kRoom = 16;

struct TextCase {
  const char* name;
  DWORD type;
  std::wstring data;
  bool terminated;  // written with its terminator
  tw::PathText expected;
  std::wstring text;      // read, when kRead
  std::wstring expanded;  // what the expanding reader gives
};

// A canary past the room the reader is told of must stay; a text of exactly the room (no place
// for its terminator) is refused, never cut to a shorter path. The expanding reader expands
// REG_EXPAND_SZ only, and keeps the same edge for the expanded text.
TEST(ReadRegistryText, ReadsWholeTextsOnly) {
  const std::wstring fits(kRoom - 1, L'x');
  SetEnvironmentVariableW(L"TW_RV", L"C:");
  SetEnvironmentVariableW(L"TW_RV_FITS", fits.c_str());
  SetEnvironmentVariableW(L"TW_RV_ROOM", (fits + L"x").c_str());
  const TextCase cases[] = {
      {"one less than the room", REG_SZ, fits, true, tw::PathText::kRead, fits, fits},
      {"one less, no terminator", REG_SZ, fits, false, tw::PathText::kRead, fits, fits},
      {"the room exactly", REG_SZ, fits + L"x", true, tw::PathText::kUnreadable, L"", L""},
      {"the room exactly, no terminator", REG_EXPAND_SZ, fits + L"x", false,
       tw::PathText::kUnreadable, L"", L""},
      {"expandable", REG_EXPAND_SZ, L"%TW_RV%\\x", true, tw::PathText::kRead, L"%TW_RV%\\x",
       L"C:\\x"},
      {"reference in REG_SZ", REG_SZ, L"%TW_RV%\\x", true, tw::PathText::kRead, L"%TW_RV%\\x",
       L"%TW_RV%\\x"},
      {"expanded to one less than the room", REG_EXPAND_SZ, L"%TW_RV_FITS%", true,
       tw::PathText::kRead, L"%TW_RV_FITS%", fits},
      {"expanded to the room exactly", REG_EXPAND_SZ, L"%TW_RV_ROOM%", true, tw::PathText::kRead,
       L"%TW_RV_ROOM%", L""},
      {"empty", REG_SZ, L"", true, tw::PathText::kNone, L"", L""},
      {"REG_MULTI_SZ", REG_MULTI_SZ, L"C:\\x", true, tw::PathText::kUnreadable, L"", L""},
      {"REG_BINARY", REG_BINARY, L"C:\\x", true, tw::PathText::kUnreadable, L"", L""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    tw_test::DeleteRegTree(HKEY_CURRENT_USER, kScratch);
    const DWORD bytes = static_cast<DWORD>((c.data.size() + (c.terminated ? 1 : 0)) * 2);
    ASSERT_TRUE(
        tw_test::SetRegBinary(HKEY_CURRENT_USER, kScratch, L"Path", c.type, c.data.c_str(), bytes));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, kScratch.c_str(), 0, KEY_QUERY_VALUE, &key));
    wchar_t out[kRoom + 1];
    wmemset(out, L'#', kRoom + 1);
    DWORD type = 0;
    EXPECT_EQ(c.expected, tw::ReadRegistryText(key, L"Path", out, kRoom, &type));
    EXPECT_EQ(c.text, std::wstring(out));
    EXPECT_EQ(L'#', out[kRoom]);
    EXPECT_EQ(c.type, type);
    // The expanding reader keeps the same edge.
    wmemset(out, L'#', kRoom + 1);
    tw::ReadPathValue(key, L"Path", out, kRoom);
    EXPECT_EQ(c.expanded, std::wstring(out));
    EXPECT_EQ(L'#', out[kRoom]);
    wmemset(out, L'#', kRoom + 1);
    EXPECT_EQ(tw::PathText::kNone, tw::ReadRegistryText(key, L"Missing", out, kRoom));
    EXPECT_EQ(L'\0', out[0]);
    RegCloseKey(key);
  }
  tw_test::DeleteRegTree(HKEY_CURRENT_USER, kScratch);
  SetEnvironmentVariableW(L"TW_RV", nullptr);
  SetEnvironmentVariableW(L"TW_RV_FITS", nullptr);
  SetEnvironmentVariableW(L"TW_RV_ROOM", nullptr);
}

// Windows keeps a REG_SZ value as the bytes it was given, without a terminator if it was written
// without one, and hands them back as they are; Wine adds one when it stores the value, so that
// a text of exactly the room never comes back whole. The query is answered here as Windows
// answers it: the room filled with text, no terminator.
LONG WINAPI UnterminatedQuery(HKEY, LPCWSTR, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD bytes) {
  if (type != nullptr) *type = REG_SZ;
  if (data != nullptr && bytes != nullptr) {
    for (DWORD i = 0; i + 1 < *bytes; i += 2) reinterpret_cast<wchar_t*>(data)[i / 2] = L'x';
  }
  return ERROR_SUCCESS;
}

TEST(ReadRegistryText, TextFillingTheRoomWithoutTerminatorIsRefused) {
  tw_test::ScopedImportHook hook("ADVAPI32.dll", "RegQueryValueExW",
                                 reinterpret_cast<void*>(&UnterminatedQuery));
  ASSERT_TRUE(hook.installed());
  wchar_t out[kRoom + 1];
  wmemset(out, L'#', kRoom + 1);
  EXPECT_EQ(tw::PathText::kUnreadable,
            tw::ReadRegistryText(HKEY_CURRENT_USER, L"Path", out, kRoom));
  EXPECT_EQ(L'\0', out[0]);
  EXPECT_EQ(L'#', out[kRoom]);
  wmemset(out, L'#', kRoom + 1);
  tw::ReadPathValue(HKEY_CURRENT_USER, L"Path", out, kRoom);
  EXPECT_EQ(L'\0', out[0]);
  EXPECT_EQ(L'#', out[kRoom]);
}

}  // namespace
