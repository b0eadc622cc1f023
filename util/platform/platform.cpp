/*
 * Wraps Win32 calls so that callers get plain values instead of handles. Functions that a system
 * may lack are looked up by name at run time, and a null pointer selects the fallback. The file
 * probes keep their handle in a tw::UniqueFile, which closes it on return. No function here relies
 * on another having run first.
 */
#include "util/platform/platform.h"

#include <shellapi.h>

#include "util/base/handles.h"
#include "util/base/program_folder.h"
#include "util/base/system_function.h"

namespace {

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
using GetUserDefaultUILanguageFn = LANGID(WINAPI*)();

const int kModulePathUnits = MAX_PATH;

}  // namespace

int Sys_IsWow64() {
  auto isWow64Process = tw::SystemFunction<IsWow64ProcessFn>("IsWow64Process");
  if (isWow64Process == nullptr) return 0;
  BOOL wow64 = FALSE;
  // The result is not checked: wow64 starts as FALSE, so a failed call answers 0.
  isWow64Process(GetCurrentProcess(), &wow64);
  return wow64 ? 1 : 0;
}

void Sys_GetOSVersion(DWORD* major, DWORD* minor, DWORD* productType) {
  const DWORD version = GetVersion();
  // GetVersion packs the major version into the lowest byte and the minor into the next: a low
  // word of 0x0106 gives 6 and 1.
  const DWORD majorVersion = LOBYTE(LOWORD(version));
  const DWORD minorVersion = HIBYTE(LOWORD(version));
  DWORD product = 0;
  if (majorVersion >= 6) {
    auto getProductInfo = tw::SystemFunction<GetProductInfoFn>("GetProductInfo");
    if (getProductInfo != nullptr) getProductInfo(majorVersion, minorVersion, 0, 0, &product);
  }
  *major = majorVersion;
  *minor = minorVersion;
  *productType = product;
}

LANGID Sys_GetUILanguage() {
  auto getLanguage = tw::SystemFunction<GetUserDefaultUILanguageFn>("GetUserDefaultUILanguage");
  if (getLanguage == nullptr) return 1033;
  return getLanguage();
}

int File_IsReadable(const wchar_t* path) {
  tw::UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  return file ? 1 : 0;
}

DWORD File_GetSize(const wchar_t* path) {
  tw::UniqueFile file(
      CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 0;
  return GetFileSize(file.get(), nullptr);
}

int File_DeleteByShell(const wchar_t* paths) {
  SHFILEOPSTRUCTW request = {};
  request.hwnd = nullptr;
  request.wFunc = FO_DELETE;
  request.pFrom = paths;
  request.pTo = nullptr;
  request.fFlags = FOF_NOCONFIRMATION | FOF_SIMPLEPROGRESS | FOF_NOERRORUI;
  request.fAnyOperationsAborted = FALSE;
  request.hNameMappings = nullptr;
  request.lpszProgressTitle = L"";
  return SHFileOperationW(&request);
}

wchar_t* GetModuleFolder(wchar_t* out, int capacity) {
  // The folder and its backslash; nothing when the program's path cannot be read whole within
  // the path room.
  wchar_t folder[kModulePathUnits + 1] = {};
  int length = 0;
  if (tw::ReadProgramFolder(folder, kModulePathUnits)) {
    length = lstrlenW(folder);
    // The backslash replaces the terminator. A folder of 259 units puts it at index 259, still
    // inside the array, and the copy below goes by length.
    folder[length++] = L'\\';
  }

  if (capacity <= 0) return out;
  // One unit stays free for the terminator: with capacity 4, "C:\App\" has length 7, copied is 3
  // and out holds "C:\".
  const int copied = length < capacity - 1 ? length : capacity - 1;
  for (int i = 0; i < capacity; ++i) out[i] = i < copied ? folder[i] : L'\0';
  return out;
}
