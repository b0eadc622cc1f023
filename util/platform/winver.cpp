/*
 * Reduces GetVersionExW's answer to one flag; the structure's size must be set before the call.
 */
#include "util/platform/winver.h"

#include <windows.h>

int IsVistaOrLater() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return 0;
  return (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6) ? 1 : 0;
}
