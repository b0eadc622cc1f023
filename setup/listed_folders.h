// The folders of every other program the machine lists, read once for a run: the uninstall
// lists (the machine's in both registry views, and every loaded user's) and the Windows
// Installer's component registrations (per machine and per user).
#pragma once

#include <windows.h>

#include "util/base/handles.h"

// How a listed folder may be opened: a machine list's as the system resolves it, links
// followed; one from a user's own hive or Installer registrations never through a link, since
// that user may have placed one.
enum class ListedBy : unsigned char { kMachine, kUser };

class ListedFolders {
 public:
  ListedFolders() = default;
  ListedFolders(const ListedFolders&) = delete;
  ListedFolders& operator=(const ListedFolders&) = delete;

  // Reads every folder another program is listed with, each spelling (letter case aside) once:
  // of an uninstall entry, its "InstallLocation" and the folder of every drive path its
  // "UninstallString" and "DisplayIcon" name (command_text.h), each value expanded as its own
  // program sees it (a 64-bit view's with the 64-bit program folders, a user's with that
  // user's folders; a value that cannot be read or resolved names none); of the Installer, the
  // folder of every component's file. Passed over: the entry at ownKeyPath (below
  // HKEY_LOCAL_MACHINE, this program's view), every entry of the product itself, and the
  // components of the product codes those entries are named by. Reads once: a second call
  // keeps what the first read.
  void Read(const wchar_t* ownKeyPath);

  int count() const { return count_; }
  const wchar_t* folder(int i) const;
  ListedBy by(int i) const;

  // Adds folder (a drive path, cut to kCommandPathChars); returns false when out of memory.
  bool Add(const wchar_t* folder, ListedBy by);
  // Remembers a product code ("{...}") of the product itself, whose components are passed over.
  void AddOwnProductCode(const wchar_t* keyName);

 private:
  struct Entry {
    int offset;  // of the folder's text in text_
    ListedBy by;
  };
  void ReadInstallerComponents();
  void SortAndMerge();
  // Orders entries by their text (as the file system compares names), then by how listed.
  static int __cdecl Compare(const void* left, const void* right);
  bool IsOwnProduct(const wchar_t* packedCode) const;

  tw::UniqueHeapMem text_;
  int textUsed_ = 0;
  int textRoom_ = 0;
  tw::UniqueHeapMem entries_;
  int count_ = 0;
  int room_ = 0;
  // The product's own codes in the Installer's packed form (32 characters each, no terminator).
  wchar_t ownCodes_[8][33] = {};
  int ownCount_ = 0;
  bool read_ = false;
};
