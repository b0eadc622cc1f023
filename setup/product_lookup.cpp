#include "setup/product_lookup.h"

#include <stdio.h>
#include <wchar.h>

#include "util/base/handles.h"

namespace {

const wchar_t kUninstallList[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kProductDisplayName[] = L"Orvane Volt Mira";
const int kDisplayNameChars = 100;
const int kSubkeyNameChars = 1024;
const int kVersionFields = 10;
const int kComparedFields = 9;

// Reads a REG_SZ value into buffer (capacity in wide characters, terminator included). The text
// ends at its first null or at the end of its data. A value that is missing, of another type or
// does not fit with its terminator leaves buffer empty and gives false.
bool ReadStringValue(HKEY key, const wchar_t* name, wchar_t* buffer, int capacity) {
  ZeroMemory(buffer, capacity * sizeof(wchar_t));
  DWORD type = 0;
  DWORD bytes = capacity * sizeof(wchar_t);
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (rc != ERROR_SUCCESS || type != REG_SZ) {
    buffer[0] = L'\0';
    return false;
  }
  const int units = static_cast<int>(bytes / sizeof(wchar_t));
  int length = 0;
  while (length < units && buffer[length] != L'\0') ++length;
  if (length >= capacity) {  // no room left for the terminator: too long
    buffer[0] = L'\0';
    return false;
  }
  buffer[length] = L'\0';
  return true;
}

// Fills row with the first ten fields of a version string, as IsVersionLess describes.
void ParseVersionRow(const wchar_t* text, long row[kVersionFields]) {
  for (int i = 0; i < kVersionFields; ++i) row[i] = 0;
  // The fields are cut out of a private copy, which goes with the owner on every way out.
  const int length = lstrlenW(text);
  tw::UniqueHeapMem owner(HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t)));
  if (!owner) return;
  wchar_t* copy = static_cast<wchar_t*>(owner.get());
  lstrcpyW(copy, text);
  wchar_t* rest = copy;
  if (*rest == L'V' || *rest == L'v') ++rest;
  // Split at dots as the standard tokenizer does: a run of dots is one separator and leading or
  // trailing dots are ignored, so empty fields are dropped rather than read as 0.
  int field = 0;
  wchar_t* p = rest;
  while (field < kVersionFields) {
    while (*p == L'.') ++p;
    if (*p == L'\0') break;
    wchar_t* token = p;
    while (*p != L'\0' && *p != L'.') ++p;
    const bool last = (*p == L'\0');
    *p = L'\0';
    row[field++] = wcstol(token, nullptr, 16);
    if (last) break;
    ++p;
  }
}

}  // namespace

BOOL FindInstalledProduct(wchar_t* version, wchar_t* location, wchar_t* keyPath) {
  version[0] = L'\0';
  tw::UniqueKey list;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallList, 0, KEY_ENUMERATE_SUB_KEYS, list.put()) !=
      ERROR_SUCCESS) {
    return FALSE;
  }
  wchar_t subkeyName[kSubkeyNameChars];
  wchar_t path[kUninstallKeyPathChars];
  for (DWORD index = 0;; ++index) {
    DWORD nameChars = kSubkeyNameChars;
    if (RegEnumKeyExW(list.get(), index, subkeyName, &nameChars, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      break;
    }
    // A path that does not fit names another key: pass it over rather than open a cut one.
    int written = _snwprintf(path, kUninstallKeyPathChars, L"%s\\%s", kUninstallList, subkeyName);
    if (written < 0 || written >= kUninstallKeyPathChars) continue;

    tw::UniqueKey entry;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, entry.put()) != ERROR_SUCCESS)
      continue;
    wchar_t displayName[kDisplayNameChars];
    if (!ReadStringValue(entry.get(), L"DisplayName", displayName, kDisplayNameChars) ||
        displayName[0] == L'\0' || lstrcmpiW(displayName, kProductDisplayName) != 0) {
      continue;
    }
    // The first matching entry wins, also when its version cannot be read.
    lstrcpyW(keyPath, path);
    ReadStringValue(entry.get(), L"DisplayVersion", version, kVersionChars);
    wchar_t installLocation[kInstallLocationChars];
    if (ReadStringValue(entry.get(), L"InstallLocation", installLocation, kInstallLocationChars))
      lstrcpyW(location, installLocation);
    break;
  }
  return version[0] != L'\0' ? TRUE : FALSE;
}

BOOL IsVersionLess(const wchar_t* version, const wchar_t* reference) {
  if (version == nullptr || reference == nullptr) return FALSE;
  long left[kVersionFields];
  long right[kVersionFields];
  ParseVersionRow(version, left);
  ParseVersionRow(reference, right);
  for (int i = 0; i < kComparedFields; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? TRUE : FALSE;
  }
  return FALSE;
}
