#include "setup/uninstall_list.h"

#include <stdio.h>

#include "product/product_names.h"
#include "setup/command_text.h"
#include "util/base/handles.h"
#include "util/base/registry_value.h"
#include "util/base/text_compare.h"

const wchar_t kUninstallList[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

namespace {

const int kDisplayNameChars = 100;

}  // namespace

bool WalkUninstallList(HKEY root, REGSAM view, UninstallEntryVisitor& visitor) {
  tw::UniqueKey list;
  if (RegOpenKeyExW(root, kUninstallList, 0, KEY_ENUMERATE_SUB_KEYS | view, list.put()) !=
      ERROR_SUCCESS) {
    return false;
  }
  wchar_t subkeyName[kUninstallKeyPathChars];
  wchar_t path[kUninstallKeyPathChars];
  for (DWORD index = 0;; ++index) {
    DWORD nameChars = kUninstallKeyPathChars;
    if (RegEnumKeyExW(list.get(), index, subkeyName, &nameChars, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      return false;
    }
    // A path that does not fit names another key: pass it over rather than open a cut one.
    const int written =
        _snwprintf(path, kUninstallKeyPathChars, L"%s\\%s", kUninstallList, subkeyName);
    if (written < 0 || written >= kUninstallKeyPathChars) continue;
    tw::UniqueKey entry;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | view, entry.put()) != ERROR_SUCCESS)
      continue;
    if (visitor.Visit(entry.get(), path)) return true;
  }
}

bool ReadEntryString(HKEY entry, const wchar_t* name, wchar_t* buffer, int capacity) {
  ZeroMemory(buffer, capacity * sizeof(wchar_t));
  DWORD type = 0;
  DWORD bytes = capacity * sizeof(wchar_t);
  const LONG rc =
      RegQueryValueExW(entry, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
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

bool IsProductEntry(HKEY entry) {
  wchar_t displayName[kDisplayNameChars];
  return ReadEntryString(entry, L"DisplayName", displayName, kDisplayNameChars) &&
         displayName[0] != L'\0' && tw::SameRegistryText(displayName, kProductName);
}

ListedFolder ReadListedPath(HKEY entry, const wchar_t* name, wchar_t* out,
                            const tw::PathEnvironment* environment) {
  out[0] = L'\0';
  wchar_t raw[kListedFolderChars];
  const tw::PathText text = tw::ReadRegistryText(entry, name, raw, kListedFolderChars);
  if (text != tw::PathText::kRead)
    return text == tw::PathText::kNone ? ListedFolder::kNone : ListedFolder::kUnreadable;
  TrimQuotesAndBlanks(raw);
  if (raw[0] == L'\0') return ListedFolder::kNone;
  const tw::PathEnvironment process;
  if (!(environment != nullptr ? environment : &process)->Expand(raw, out, kListedFolderChars))
    return ListedFolder::kUnreadable;
  return ListedFolder::kRead;
}
