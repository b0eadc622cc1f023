#include "setup/listed_folders.h"

#include <stdlib.h>
#include <wchar.h>

#include "setup/command_text.h"
#include "setup/uninstall_list.h"
#include "util/base/file_names.h"
#include "util/base/text_compare.h"
#include "util/base/user_hives.h"
#include "util/platform/platform.h"

namespace {

// The Installer's records of every component of every product, per account (S-1-5-18: the
// machine's installations), in the 64-bit view.
const wchar_t kInstallerUserData[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
// A component's or product's packed code: 32 hexadecimal digits.
const int kPackedCodeChars = 32;
const int kKeyNameChars = 256;

// The folder of each drive path a command names.
class CommandFolders : public CommandPathVisitor {
 public:
  CommandFolders(ListedFolders& folders, ListedBy by) : folders_(folders), by_(by) {}
  bool Visit(const wchar_t* path) override {
    wchar_t folder[kCommandPathChars];
    lstrcpynW(folder, path, kCommandPathChars);
    if (CutToFolder(folder)) folders_.Add(folder, by_);
    return false;
  }

 private:
  ListedFolders& folders_;
  ListedBy by_;
};

// The entries of one uninstall list: every folder an entry names, expanded as its program sees
// it; the product's own entries give the product codes to pass over.
class ListReader : public UninstallEntryVisitor {
 public:
  ListReader(ListedFolders& folders, const wchar_t* ownKeyPath, ListedBy by,
             const tw::PathEnvironment& environment)
      : folders_(folders), own_(ownKeyPath), by_(by), environment_(environment) {}
  bool Visit(HKEY entry, const wchar_t* keyPath) override {
    if (own_ != nullptr && tw::SameRegistryText(keyPath, own_)) return false;
    if (IsProductEntry(entry)) {
      folders_.AddOwnProductCode(keyPath);
      return false;
    }
    wchar_t path[kListedFolderChars];
    if (ReadListedPath(entry, L"InstallLocation", path, &environment_) == ListedFolder::kRead &&
        ReadAsDrivePath(path)) {
      folders_.Add(path, by_);
    }
    CommandFolders commands(folders_, by_);
    const wchar_t* const kCommands[] = {L"UninstallString", L"DisplayIcon"};
    for (const wchar_t* name : kCommands) {
      if (ReadListedPath(entry, name, path, &environment_) == ListedFolder::kRead)
        VisitCommandPaths(path, commands);
    }
    return false;
  }

 private:
  ListedFolders& folders_;
  const wchar_t* own_;
  ListedBy by_;
  const tw::PathEnvironment& environment_;
};

// The per-user list of every loaded user, read with that user's folders.
class UserLists : public tw::UserHiveVisitor {
 public:
  explicit UserLists(ListedFolders& folders) : folders_(folders) {}
  bool Visit(const wchar_t* account, HKEY hive) override {
    tw::PathEnvironment environment;
    environment.ReadUser(account, hive);
    ListReader reader(folders_, nullptr, ListedBy::kUser, environment);
    WalkUninstallList(hive, 0, reader);
    return false;
  }

 private:
  ListedFolders& folders_;
};

// The Installer's packed form of a product code "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into
// packed (kPackedCodeChars + 1); false for any other text.
bool PackProductCode(const wchar_t* code, wchar_t* packed) {
  if (lstrlenW(code) != 38 || code[0] != L'{' || code[37] != L'}') return false;
  // The digits' places: each group's digits reversed for the first three, each byte's two
  // digits swapped for the rest.
  static const unsigned char kFrom[kPackedCodeChars] = {8,  7,  6,  5,  4,  3,  2,  1,  13, 12, 11,
                                                        10, 18, 17, 16, 15, 21, 20, 23, 22, 26, 25,
                                                        28, 27, 30, 29, 32, 31, 34, 33, 36, 35};
  for (int i = 0; i < kPackedCodeChars; ++i) {
    const wchar_t c = code[kFrom[i]];
    if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f')))
      return false;
    packed[i] = c;
  }
  packed[kPackedCodeChars] = L'\0';
  return true;
}

}  // namespace

const wchar_t* ListedFolders::folder(int i) const {
  return static_cast<const wchar_t*>(text_.get()) +
         static_cast<const Entry*>(entries_.get())[i].offset;
}

ListedBy ListedFolders::by(int i) const { return static_cast<const Entry*>(entries_.get())[i].by; }

bool ListedFolders::Add(const wchar_t* folder, ListedBy by) {
  const int chars = lstrlenW(folder);
  if (chars >= kCommandPathChars) return true;  // names no folder Setup could compare
  if (!tw::GrowHeapBlock(text_, &textRoom_, textUsed_, sizeof(wchar_t), chars + 1) ||
      !tw::GrowHeapBlock(entries_, &room_, count_, sizeof(Entry))) {
    return false;
  }
  lstrcpyW(static_cast<wchar_t*>(text_.get()) + textUsed_, folder);
  Entry& entry = static_cast<Entry*>(entries_.get())[count_++];
  entry.offset = textUsed_;
  entry.by = by;
  textUsed_ += chars + 1;
  return true;
}

void ListedFolders::AddOwnProductCode(const wchar_t* keyPath) {
  const wchar_t* name = keyPath != nullptr ? wcsrchr(keyPath, L'\\') : nullptr;
  name = name != nullptr ? name + 1 : keyPath;
  wchar_t packed[kPackedCodeChars + 1];
  if (name == nullptr || ownCount_ == 8 || !PackProductCode(name, packed) || IsOwnProduct(packed))
    return;
  lstrcpyW(ownCodes_[ownCount_++], packed);
}

bool ListedFolders::IsOwnProduct(const wchar_t* packedCode) const {
  for (int i = 0; i < ownCount_; ++i)
    if (tw::SameRegistryText(ownCodes_[i], packedCode)) return true;
  return false;
}

void ListedFolders::ReadInstallerComponents() {
  tw::UniqueKey data;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerUserData, 0,
                    KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY, data.put()) != ERROR_SUCCESS) {
    return;
  }
  wchar_t account[kKeyNameChars];
  for (DWORD index = 0;; ++index) {
    DWORD accountChars = kKeyNameChars;
    if (RegEnumKeyExW(data.get(), index, account, &accountChars, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      return;
    }
    const ListedBy by =
        tw::SameRegistryText(account, L"S-1-5-18") ? ListedBy::kMachine : ListedBy::kUser;
    wchar_t componentsPath[kKeyNameChars + 16];
    lstrcpyW(componentsPath, account);
    lstrcatW(componentsPath, L"\\Components");
    tw::UniqueKey components;
    if (RegOpenKeyExW(data.get(), componentsPath, 0, KEY_READ | KEY_WOW64_64KEY,
                      components.put()) != ERROR_SUCCESS) {
      continue;
    }
    wchar_t component[kKeyNameChars];
    for (DWORD c = 0;; ++c) {
      DWORD componentChars = kKeyNameChars;
      if (RegEnumKeyExW(components.get(), c, component, &componentChars, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS) {
        break;
      }
      tw::UniqueKey products;
      if (RegOpenKeyExW(components.get(), component, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                        products.put()) != ERROR_SUCCESS) {
        continue;
      }
      // One value for each product that installed the component: its packed code, and the
      // component's key path (a file's full path, a folder's with a backslash at its end, or a
      // registry key's, "NN:\...").
      for (DWORD v = 0;; ++v) {
        wchar_t product[kKeyNameChars];
        wchar_t path[kCommandPathChars + 1];
        DWORD productChars = kKeyNameChars;
        DWORD bytes = kCommandPathChars * sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = RegEnumValueW(products.get(), v, product, &productChars, nullptr, &type,
                                      reinterpret_cast<BYTE*>(path), &bytes);
        if (rc == ERROR_MORE_DATA) continue;  // longer than any path compared
        if (rc != ERROR_SUCCESS) break;
        path[bytes / sizeof(wchar_t) < kCommandPathChars ? bytes / sizeof(wchar_t)
                                                         : kCommandPathChars] = L'\0';
        if (type != REG_SZ || IsOwnProduct(product)) continue;
        if (ReadAsDrivePath(path) && CutToFolder(path)) Add(path, by);
      }
    }
  }
}

namespace {
const wchar_t* g_sortedText = nullptr;  // the text the entries being sorted point into
}  // namespace

int __cdecl ListedFolders::Compare(const void* left, const void* right) {
  const auto* a = static_cast<const Entry*>(left);
  const auto* b = static_cast<const Entry*>(right);
  const wchar_t* aText = g_sortedText + a->offset;
  const wchar_t* bText = g_sortedText + b->offset;
  const int order = tw::CompareFileNames(aText, lstrlenW(aText), bText, lstrlenW(bText));
  return order != 0 ? order : static_cast<int>(a->by) - static_cast<int>(b->by);
}

void ListedFolders::SortAndMerge() {
  if (count_ < 2) return;
  auto* entries = static_cast<Entry*>(entries_.get());
  g_sortedText = static_cast<const wchar_t*>(text_.get());
  qsort(entries, count_, sizeof(Entry), Compare);
  int kept = 1;
  for (int i = 1; i < count_; ++i)
    if (Compare(&entries[i], &entries[kept - 1]) != 0) entries[kept++] = entries[i];
  count_ = kept;
}

void ListedFolders::Read(const wchar_t* ownKeyPath) {
  if (read_) return;
  read_ = true;
  AddOwnProductCode(ownKeyPath);
  // This program's view, then the other width's: the 64-bit one for a 32-bit program on 64-bit
  // Windows, the 32-bit one for a 64-bit program; 32-bit Windows has only one.
  const bool wide = sizeof(void*) == 8;
  tw::PathEnvironment own;
  own.UseProgramFoldersOf(wide);
  ListReader mine(*this, ownKeyPath, ListedBy::kMachine, own);
  WalkUninstallList(HKEY_LOCAL_MACHINE, 0, mine);
  const REGSAM other = wide ? KEY_WOW64_32KEY : Sys_IsWow64() ? KEY_WOW64_64KEY : 0;
  if (other != 0) {
    tw::PathEnvironment theirs;
    theirs.UseProgramFoldersOf(!wide);
    ListReader reader(*this, nullptr, ListedBy::kMachine, theirs);
    WalkUninstallList(HKEY_LOCAL_MACHINE, other, reader);
  }
  UserLists users(*this);
  tw::VisitLoadedUserHives(users);
  ReadInstallerComponents();
  SortAndMerge();
}
