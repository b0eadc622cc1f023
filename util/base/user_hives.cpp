#include "util/base/user_hives.h"

#include <wchar.h>

#include "util/base/bounded_format.h"
#include "util/base/registry_value.h"
#include "util/base/text_compare.h"

namespace tw {
namespace {

// A hive's name (a security identifier, or ".DEFAULT"), terminator included.
const int kHiveNameChars = 256;
// A variable's value, terminator included.
const int kValueChars = 1024;

// The variables that belong to a user: never taken from this process for another user.
const wchar_t* const kUserVariables[] = {
    L"USERPROFILE", L"APPDATA",          L"LOCALAPPDATA",       L"HOMEDRIVE", L"HOMEPATH",
    L"HOMESHARE",   L"USERNAME",         L"USERDOMAIN",         L"TEMP",      L"TMP",
    L"OneDrive",    L"OneDriveConsumer", L"OneDriveCommercial",
};

// True when name (chars characters) is text, letter case aside.
bool IsName(const wchar_t* name, int chars, const wchar_t* text) {
  return EqualTextIgnoringCase(name, chars, text, lstrlenW(text));
}

}  // namespace

bool VisitLoadedUserHives(UserHiveVisitor& visitor) {
  static const wchar_t kClassesSuffix[] = L"_Classes";
  const int suffixChars = lstrlenW(kClassesSuffix);
  for (DWORD index = 0;; ++index) {
    wchar_t hive[kHiveNameChars];
    DWORD hiveChars = kHiveNameChars;
    const LONG result =
        RegEnumKeyExW(HKEY_USERS, index, hive, &hiveChars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;  // no security identifier is that long
    if (result != ERROR_SUCCESS) return false;
    const int chars = lstrlenW(hive);
    if (chars > suffixChars &&
        EqualTextIgnoringCase(hive + chars - suffixChars, suffixChars, kClassesSuffix, suffixChars))
      continue;  // a user's classes, not a user
    UniqueKey user;
    if (RegOpenKeyExW(HKEY_USERS, hive, 0, KEY_READ, user.put()) != ERROR_SUCCESS) continue;
    if (visitor.Visit(EqualTextIgnoringCase(hive, L".DEFAULT") ? L"S-1-5-18" : hive, user.get()))
      return true;
  }
}

const wchar_t* PathEnvironment::Find(const wchar_t* name, int chars) const {
  const auto* text = static_cast<const wchar_t*>(block_.get());
  for (int at = 0; at < used_;) {
    const wchar_t* known = text + at;
    const wchar_t* data = known + lstrlenW(known) + 1;
    if (IsName(name, chars, known)) return data;
    at = static_cast<int>(data - text) + lstrlenW(data) + 1;
  }
  return nullptr;
}

void PathEnvironment::Set(const wchar_t* name, const wchar_t* value) {
  if (value[0] == L'\0' || Find(name, lstrlenW(name)) != nullptr) return;  // the first one counts
  const int needed = lstrlenW(name) + lstrlenW(value) + 2;
  if (!GrowHeapBlock(block_, &room_, used_, sizeof(wchar_t), needed)) return;
  auto* text = static_cast<wchar_t*>(block_.get()) + used_;
  lstrcpyW(text, name);
  lstrcpyW(text + lstrlenW(name) + 1, value);
  used_ += needed;
}

void PathEnvironment::SetValuesOf(HKEY key, const wchar_t* subkey) {
  UniqueKey values;
  if (RegOpenKeyExW(key, subkey, 0, KEY_QUERY_VALUE, values.put()) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameChars = 256;
    const LONG rc =
        RegEnumValueW(values.get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return;
    wchar_t raw[kValueChars];
    wchar_t value[kValueChars];
    if (ReadRegistryText(values.get(), name, raw, kValueChars) == PathText::kRead &&
        Expand(raw, value, kValueChars)) {
      Set(name, value);
    }
  }
}

void PathEnvironment::ReadUser(const wchar_t* account, HKEY hive) {
  user_ = true;
  SetValuesOf(hive, L"Volatile Environment");
  wchar_t path[kValueChars];
  wchar_t profileKey[kHiveNameChars + 64];
  UniqueKey profile;
  if (FormatPath(profileKey, kHiveNameChars + 64,
                 L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\%s", account) &&
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, profileKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    profile.put()) == ERROR_SUCCESS) {
    ReadPathValue(profile.get(), L"ProfileImagePath", path, kValueChars);
    Set(L"USERPROFILE", path);
  }
  UniqueKey folders;
  if (RegOpenKeyExW(hive, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                    0, KEY_QUERY_VALUE, folders.put()) == ERROR_SUCCESS) {
    const wchar_t* const kFolders[][2] = {{L"AppData", L"APPDATA"},
                                          {L"Local AppData", L"LOCALAPPDATA"}};
    for (const auto& folder : kFolders) {
      if (ReadRegistryText(folders.get(), folder[0], path, kValueChars) == PathText::kRead)
        Set(folder[1], path);
    }
  }
  SetValuesOf(hive, L"Environment");
}

bool PathEnvironment::Lookup(const wchar_t* name, int chars, wchar_t* value, int capacity) const {
  if (const wchar_t* data = Find(name, chars)) {
    if (lstrlenW(data) >= capacity) return false;
    lstrcpyW(value, data);
    return true;
  }
  if (user_) {
    for (const wchar_t* userVariable : kUserVariables)
      if (IsName(name, chars, userVariable)) return false;
  }
  wchar_t variable[256];
  if (chars >= 256) return false;
  lstrcpynW(variable, name, chars + 1);
  const bool wide = sixtyFourBit_ == 1;
  if (sixtyFourBit_ >= 0 && IsName(name, chars, L"ProgramFiles"))
    lstrcpyW(variable, wide ? L"ProgramW6432" : L"ProgramFiles(x86)");
  if (sixtyFourBit_ >= 0 && IsName(name, chars, L"CommonProgramFiles"))
    lstrcpyW(variable, wide ? L"CommonProgramW6432" : L"CommonProgramFiles(x86)");
  DWORD got = GetEnvironmentVariableW(variable, value, capacity);
  // 32-bit Windows has no folders of the other width: its own are the ones.
  if (got == 0 && sixtyFourBit_ >= 0) {
    lstrcpynW(variable, name, chars + 1);
    got = GetEnvironmentVariableW(variable, value, capacity);
  }
  if (got == 0 || got >= static_cast<DWORD>(capacity)) {
    // A reference to no variable stays as it is.
    if (got != 0 || chars + 3 > capacity) return false;
    value[0] = L'%';
    lstrcpynW(value + 1, name, chars + 1);
    lstrcatW(value, L"%");
  }
  return true;
}

bool PathEnvironment::Expand(const wchar_t* text, wchar_t* out, int capacity) const {
  int length = 0;
  out[0] = L'\0';
  for (const wchar_t* c = text; *c != L'\0';) {
    const wchar_t* close = c[0] == L'%' ? wcschr(c + 1, L'%') : nullptr;
    wchar_t value[kValueChars];
    if (close != nullptr && close > c + 1) {
      if (!Lookup(c + 1, static_cast<int>(close - c - 1), value, kValueChars)) {
        out[0] = L'\0';
        return false;
      }
      c = close + 1;
    } else {
      value[0] = *c++;
      value[1] = L'\0';
    }
    const int chars = lstrlenW(value);
    if (length + chars >= capacity) {
      out[0] = L'\0';
      return false;
    }
    lstrcpyW(out + length, value);
    length += chars;
  }
  return true;
}

}  // namespace tw
