#include "setup/uninstall_list.h"

#include <stdio.h>

#include "util/base/handles.h"
#include "util/platform/platform.h"

const wchar_t kUninstallList[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kProductDisplayName[] = L"Orvane Volt Mira";

namespace {

const int kDisplayNameChars = 100;
// A user hive's name under HKEY_USERS (a security identifier, or ".DEFAULT"), terminator included.
const int kHiveNameChars = 256;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Removes surrounding blanks, then one pair of enclosing quotes and the blanks inside them.
void TrimQuotesAndBlanks(wchar_t* text) {
  int start = 0;
  int end = lstrlenW(text);
  for (int pass = 0; pass < 2; ++pass) {
    while (start < end && IsBlank(text[start])) ++start;
    while (end > start && IsBlank(text[end - 1])) --end;
    if (pass == 0 && end - start >= 2 && text[start] == L'"' && text[end - 1] == L'"') {
      ++start;
      --end;
    } else {
      break;
    }
  }
  int i = 0;
  for (; start + i < end; ++i) text[i] = text[start + i];
  text[i] = L'\0';
}

// True for a path that starts with a drive ("C:\..."). Other full paths (UNC) are never opened:
// an elevated Setup would hand its credentials to whatever server a planted entry names.
bool IsDrivePath(const wchar_t* path) {
  const wchar_t letter = static_cast<wchar_t>(path[0] | 0x20);
  return letter >= L'a' && letter <= L'z' && path[1] == L':' &&
         (path[2] == L'\\' || path[2] == L'/');
}

// True when text at i starts ".exe" (letter case aside) that ends a name: the text, a blank or
// a comma follows.
bool EndsProgramName(const wchar_t* text, int i) {
  const wchar_t kExe[] = L".exe";
  for (int k = 0; k < 4; ++k) {
    wchar_t c = text[i + k];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + (L'a' - L'A'));
    if (c != kExe[k]) return false;
  }
  const wchar_t next = text[i + 4];
  return next == L'\0' || IsBlank(next) || next == L',';
}

// Cuts a trailing icon index (",N" or ",-N") off text.
void CutIconIndex(wchar_t* text) {
  int end = lstrlenW(text);
  while (end > 0 && IsBlank(text[end - 1])) --end;
  int digits = end;
  while (digits > 0 && text[digits - 1] >= L'0' && text[digits - 1] <= L'9') --digits;
  if (digits == end) return;
  int comma = digits;
  if (comma > 0 && text[comma - 1] == L'-') --comma;
  if (comma > 0 && text[comma - 1] == L',') text[comma - 1] = L'\0';
}

// Hands visitor the folders entry names (see VisitOtherProgramFolders); true when it stopped.
bool VisitEntryFolders(HKEY entry, ListedFolderVisitor& visitor) {
  wchar_t path[kListedFolderChars];
  if (ReadListedPath(entry, L"InstallLocation", path) == ListedFolder::kRead && IsDrivePath(path))
    return visitor.Visit(path);
  const wchar_t* const kProgramValues[] = {L"UninstallString", L"DisplayIcon"};
  for (const wchar_t* name : kProgramValues) {
    wchar_t folder[kListedFolderChars];
    if (ReadListedPath(entry, name, path) == ListedFolder::kRead && ProgramFolderOf(path, folder) &&
        visitor.Visit(folder)) {
      return true;
    }
  }
  return false;
}

// Every other program's entries of one list (see VisitOtherProgramFolders); ownKeyPath, when not
// null, names the entry to pass over.
class OtherProgramFolders : public UninstallEntryVisitor {
 public:
  OtherProgramFolders(const wchar_t* ownKeyPath, ListedFolderVisitor& visitor)
      : own_(ownKeyPath), visitor_(visitor) {}
  bool Visit(HKEY entry, const wchar_t* keyPath) override {
    if (own_ != nullptr && lstrcmpiW(keyPath, own_) == 0) return false;
    if (IsProductEntry(entry)) return false;
    return VisitEntryFolders(entry, visitor_);
  }

 private:
  const wchar_t* own_;
  ListedFolderVisitor& visitor_;
};

// The per-user lists of every user hive loaded under HKEY_USERS.
bool VisitUserLists(ListedFolderVisitor& visitor) {
  static const wchar_t kClassesSuffix[] = L"_Classes";
  const int suffixChars = lstrlenW(kClassesSuffix);
  for (DWORD index = 0;; ++index) {
    wchar_t hive[kHiveNameChars];
    DWORD hiveChars = kHiveNameChars;
    const LONG result =
        RegEnumKeyExW(HKEY_USERS, index, hive, &hiveChars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) return false;
    const int chars = lstrlenW(hive);
    if (chars > suffixChars && lstrcmpiW(hive + chars - suffixChars, kClassesSuffix) == 0)
      continue;  // a user's classes, not a user
    tw::UniqueKey user;
    if (RegOpenKeyExW(HKEY_USERS, hive, 0, KEY_READ, user.put()) != ERROR_SUCCESS) continue;
    OtherProgramFolders folders(nullptr, visitor);
    if (WalkUninstallList(user.get(), 0, folders)) return true;
  }
}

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
         displayName[0] != L'\0' && lstrcmpiW(displayName, kProductDisplayName) == 0;
}

ListedFolder ReadListedPath(HKEY entry, const wchar_t* name, wchar_t* out) {
  out[0] = L'\0';
  // One unit more than a value may fill, so that a value without its terminator ends safely.
  tw::UniqueHeapMem block(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (kListedFolderChars + 1) * sizeof(wchar_t)));
  if (!block) return ListedFolder::kUnreadable;
  auto* raw = static_cast<wchar_t*>(block.get());
  DWORD type = 0;
  DWORD bytes = kListedFolderChars * sizeof(wchar_t);
  const LONG rc =
      RegQueryValueExW(entry, name, nullptr, &type, reinterpret_cast<BYTE*>(raw), &bytes);
  if (rc == ERROR_FILE_NOT_FOUND) return ListedFolder::kNone;
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return ListedFolder::kUnreadable;
  // A text that fills the room has no place left for its terminator: too long.
  if (lstrlenW(raw) >= kListedFolderChars) return ListedFolder::kUnreadable;
  TrimQuotesAndBlanks(raw);
  if (raw[0] == L'\0') return ListedFolder::kNone;
  const DWORD expanded = ExpandEnvironmentStringsW(raw, out, kListedFolderChars);
  if (expanded == 0 || expanded > static_cast<DWORD>(kListedFolderChars)) {
    out[0] = L'\0';
    return ListedFolder::kUnreadable;
  }
  return ListedFolder::kRead;
}

ListedFolder ReadProductInstallLocation(const wchar_t* keyPath, wchar_t* out) {
  out[0] = L'\0';
  if (keyPath == nullptr || keyPath[0] == L'\0') return ListedFolder::kNone;
  tw::UniqueKey entry;
  const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, entry.put());
  if (rc == ERROR_FILE_NOT_FOUND) return ListedFolder::kNone;
  if (rc != ERROR_SUCCESS) return ListedFolder::kUnreadable;
  return ReadListedPath(entry.get(), L"InstallLocation", out);
}

bool VisitOtherProgramFolders(const wchar_t* ownKeyPath, ListedFolderVisitor& visitor) {
  OtherProgramFolders own(ownKeyPath, visitor);
  if (WalkUninstallList(HKEY_LOCAL_MACHINE, 0, own)) return true;
  // The other width's view: the 64-bit one for a 32-bit program on 64-bit Windows, the 32-bit
  // one for a 64-bit program; 32-bit Windows has only one.
  const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : Sys_IsWow64() ? KEY_WOW64_64KEY : 0;
  OtherProgramFolders others(nullptr, visitor);
  if (other != 0 && WalkUninstallList(HKEY_LOCAL_MACHINE, other, others)) return true;
  return VisitUserLists(visitor);
}

bool ProgramFolderOf(const wchar_t* command, wchar_t* out) {
  out[0] = L'\0';
  int length = 0;
  if (command[0] == L'"') {
    const wchar_t* start = command + 1;
    while (start[length] != L'\0' && start[length] != L'"') ++length;
    if (length >= kListedFolderChars) return false;
    for (int i = 0; i < length; ++i) out[i] = start[i];
    out[length] = L'\0';
  } else {
    length = lstrlenW(command);
    if (length >= kListedFolderChars) return false;
    lstrcpynW(out, command, kListedFolderChars);
    bool cut = false;
    for (int i = 0; i + 4 <= length; ++i) {
      if (EndsProgramName(out, i)) {
        out[i + 4] = L'\0';
        cut = true;
        break;
      }
    }
    if (!cut) CutIconIndex(out);
  }
  TrimQuotesAndBlanks(out);
  wchar_t* lastBackslash = nullptr;
  for (wchar_t* p = out; *p != L'\0'; ++p)
    if (*p == L'\\' || *p == L'/') lastBackslash = p;
  if (!IsDrivePath(out) || lastBackslash == nullptr) {
    out[0] = L'\0';
    return false;
  }
  // "D:\app.exe" lies in the drive's root.
  if (lastBackslash == out + 2) ++lastBackslash;
  *lastBackslash = L'\0';
  return true;
}
