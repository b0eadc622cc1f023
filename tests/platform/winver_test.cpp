// IsVistaOrLater: the real answer in this prefix (Windows 7), and the rule over what
// GetVersionExW reports. Wine reports only NT platforms and cannot fail the call, so those cases
// come from a stand-in GetVersionExW in this program's imports.
#include <gtest/gtest.h>

#include "tests/support/import_hook.h"
#include "util/platform/winver.h"

namespace {

struct VersionCase {
  BOOL succeeds;
  DWORD platform;
  DWORD major;
  int expected;
};

VersionCase g_reported;
DWORD g_sizeSeen = 0;
BOOL WINAPI ReportedVersion(LPOSVERSIONINFOW info) {
  g_sizeSeen = info->dwOSVersionInfoSize;
  if (!g_reported.succeeds) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwPlatformId = g_reported.platform;
  info->dwMajorVersion = g_reported.major;
  return TRUE;
}

TEST(IsVistaOrLater, IsTrueInThisPrefix) { EXPECT_EQ(1, IsVistaOrLater()); }

TEST(IsVistaOrLater, FollowsPlatformAndMajorVersion) {
  const VersionCase cases[] = {
      {TRUE, VER_PLATFORM_WIN32_NT, 5, 0},  // XP, Server 2003
      {TRUE, VER_PLATFORM_WIN32_NT, 6, 1},  // Vista, 7
      {TRUE, VER_PLATFORM_WIN32_NT, 10, 1},
      {TRUE, VER_PLATFORM_WIN32_NT, 0x80000006u, 1},  // compared unsigned
      {TRUE, VER_PLATFORM_WIN32_WINDOWS, 6, 0},       // not NT: whatever the numbers
      {TRUE, VER_PLATFORM_WIN32s, 10, 0},
      {FALSE, VER_PLATFORM_WIN32_NT, 6, 0},  // the call fails
  };
  tw_test::ScopedImportHook hook("KERNEL32.dll", "GetVersionExW",
                                 reinterpret_cast<void*>(&ReportedVersion));
  ASSERT_TRUE(hook.installed());
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "platform " << c.platform << " major " << c.major
                                    << " succeeds " << c.succeeds);
    g_reported = c;
    g_sizeSeen = 0;
    EXPECT_EQ(c.expected, IsVistaOrLater());
    EXPECT_EQ(sizeof(OSVERSIONINFOW), g_sizeSeen);
  }
}

}  // namespace
