#include "setup/driver_gate.h"

#include <wchar.h>

#include "util/base/handles.h"

namespace {

const wchar_t* const kClassKeys[] = {
    // portable devices (WPD)
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{eec5ad98-8080-425f-922a-dabf3de3f69a}",
    // USB host controllers and hubs
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}",
};
const wchar_t kDriverName[] = L"Ferrolyn";
const DWORD kFiltersBytes = 520;

}  // namespace

BOOL IsFilterDriverListed() {
  for (const wchar_t* path : kClassKeys) {
    tw::UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS)
      continue;
    // One unit more than the value may fill, so that the text always ends in a null: it is the
    // first name of the list, or all of the data when no null comes first.
    wchar_t filters[kFiltersBytes / sizeof(wchar_t) + 1] = {};
    DWORD bytes = kFiltersBytes;
    if (RegQueryValueExW(key.get(), L"LowerFilters", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(filters), &bytes) != ERROR_SUCCESS) {
      continue;
    }
    if (wcsstr(filters, kDriverName) != nullptr) return TRUE;
  }
  return FALSE;
}

BOOL IsDriverRemovalPending() {
  if (IsFilterDriverListed()) return FALSE;
  tw::UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return FALSE;
  tw::UniqueService service(OpenServiceW(manager.get(), kDriverName, SERVICE_ALL_ACCESS));
  if (service) return FALSE;
  return GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST ? TRUE : FALSE;
}
