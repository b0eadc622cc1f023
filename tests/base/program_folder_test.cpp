// The running program's folder: read whole or not at all. The program's path is answered by a
// stand-in for GetModuleFileNameW (this program's import of it), as Windows answers it: cut to
// the room given, with ERROR_INSUFFICIENT_BUFFER and the room's size, where it does not fit; the
// prefix cannot make a program path of a thousand characters.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/support/import_hook.h"
#include "util/base/program_folder.h"

namespace {

std::wstring g_path;

DWORD WINAPI FakeModuleFileName(HMODULE, LPWSTR out, DWORD room) {
  if (g_path.size() < room) {
    lstrcpyW(out, g_path.c_str());
    return static_cast<DWORD>(g_path.size());
  }
  lstrcpynW(out, g_path.c_str(), static_cast<int>(room));
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return room;
}

TEST(ReadProgramFolder, ReadsTheFolderWholeOrNotAtAll) {
  const std::wstring deep = L"C:\\" + std::wstring(1010, L'd');  // 1,013 characters
  const struct {
    const char* name;
    std::wstring path;
    int capacity;
    const wchar_t* folder;  // null: false, out empty
  } cases[] = {
      {"a folder", L"C:\\Media\\Setup.exe", 64, L"C:\\Media"},
      {"a drive's root", L"E:\\Setup.exe", 64, L"E:"},
      {"no backslash", L"Setup.exe", 64, nullptr},
      {"the folder fits the room exactly", L"C:\\Media\\Setup.exe", 9, L"C:\\Media"},
      {"the folder one longer than the room", L"C:\\Media\\Setup.exe", 8, nullptr},
      {"a path of 1,023 characters", deep + L"\\" + std::wstring(1023 - deep.size() - 1, L'x'),
       tw::kProgramPathChars, deep.c_str()},
      {"a path of 1,024 characters, cut", deep + L"\\" + std::wstring(1024 - deep.size() - 1, L'x'),
       tw::kProgramPathChars, nullptr},
  };
  tw_test::ScopedImportHook hook("KERNEL32.dll", "GetModuleFileNameW",
                                 reinterpret_cast<void*>(&FakeModuleFileName));
  ASSERT_TRUE(hook.installed());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_path = c.path;
    std::wstring out(static_cast<size_t>(c.capacity) + 1, L'#');
    const bool read = tw::ReadProgramFolder(&out[0], c.capacity);
    EXPECT_EQ(c.folder != nullptr, read);
    EXPECT_EQ(std::wstring(c.folder != nullptr ? c.folder : L""), std::wstring(out.c_str()));
    EXPECT_EQ(L'#', out[static_cast<size_t>(c.capacity)]);  // nothing written past the room
  }
}

}  // namespace
