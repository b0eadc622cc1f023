#include "setup/install_locations.h"

#include <windows.h>

#include "util/base/handles.h"
#include "util/base/registry_value.h"
#include "util/platform/platform.h"

namespace {

const wchar_t kUninstallList[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const int kSubkeyNameChars = 256;  // a registry key name's limit, terminator included

// Walks the uninstall list of one registry view (view: 0 for this program's own, else the
// KEY_WOW64_ flag of the other), skipping the entry named skip (null: none).
bool VisitView(REGSAM view, const wchar_t* skip, InstallLocationVisitor& visitor) {
  tw::UniqueKey list;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallList, 0, KEY_READ | view, list.put()) !=
      ERROR_SUCCESS) {
    return false;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[kSubkeyNameChars];
    DWORD nameChars = kSubkeyNameChars;
    const LONG result =
        RegEnumKeyExW(list.get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) return false;
    if (skip != nullptr && lstrcmpiW(name, skip) == 0) continue;
    tw::UniqueKey entry;
    if (RegOpenKeyExW(list.get(), name, 0, KEY_QUERY_VALUE | view, entry.put()) != ERROR_SUCCESS)
      continue;
    wchar_t location[kInstallLocationChars];
    tw::ReadPathValue(entry.get(), L"InstallLocation", location, kInstallLocationChars);
    if (location[0] != L'\0' && visitor.Visit(location)) return true;
  }
}

}  // namespace

void ReadInstallLocation(const wchar_t* keyPath, wchar_t* out) {
  out[0] = L'\0';
  tw::UniqueKey entry;
  if (keyPath == nullptr || keyPath[0] == L'\0' ||
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, entry.put()) != ERROR_SUCCESS)
    return;
  tw::ReadPathValue(entry.get(), L"InstallLocation", out, kInstallLocationChars);
}

bool VisitOtherInstallLocations(const wchar_t* ownKeyPath, InstallLocationVisitor& visitor) {
  // The own entry is the list's subkey of that name, in this program's view only.
  const int listChars = lstrlenW(kUninstallList);
  const wchar_t* own = nullptr;
  if (ownKeyPath != nullptr && lstrlenW(ownKeyPath) > listChars + 1 &&
      CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, ownKeyPath, listChars, kUninstallList,
                     listChars) == CSTR_EQUAL &&
      ownKeyPath[listChars] == L'\\') {
    own = ownKeyPath + listChars + 1;
  }
  if (VisitView(0, own, visitor)) return true;
  // The other width's view: the 64-bit one for a 32-bit program on 64-bit Windows, the 32-bit
  // one for a 64-bit program; 32-bit Windows has only one.
  const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : Sys_IsWow64() ? KEY_WOW64_64KEY : 0;
  return other != 0 && VisitView(other, nullptr, visitor);
}
