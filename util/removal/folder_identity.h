// Which folder an open handle stands for, and which folders lie above it, by identity (volume
// and file identifier) rather than by spelling: short names, letter case, links among the
// ancestors and long paths all come to the same answer.
#pragma once

#include <windows.h>

#include "util/base/handles.h"
#include "util/removal/entry_handle.h"

namespace tw {

// What makes a file or folder itself, whatever path names it: the volume's 64-bit serial and
// the 128-bit file identifier (FILE_ID_INFO, Windows 8 and later: unique also where the 64-bit
// index is not, as on ReFS), or where the system does not answer that, the volume's 32-bit
// serial and the 64-bit file index.
struct FileIdentity {
  ULONGLONG volume = 0;
  ULONGLONG idLow = 0;
  ULONGLONG idHigh = 0;   // 0 for the 64-bit index
  bool extended = false;  // volume and id as FILE_ID_INFO gives them
};

// True when a and b lie on the same volume: by the 64-bit serial where both identities are
// extended; else by the 32-bit serial (the low half of the 64-bit one).
bool SameVolume(const FileIdentity& a, const FileIdentity& b);
// True when a and b are the same file or folder: the same volume and the same 128-bit
// identifier where both are extended; else the same 64-bit index (the low half of an NTFS
// identifier). Identities of both kinds are compared only where one volume did not answer the
// extended form, and then on what both forms share, which can only make more entries equal.
bool operator==(const FileIdentity& a, const FileIdentity& b);

// The identity of an open file or folder, and its attributes, read through nt (every function
// here calls the system through the table it is given); false when they
// cannot be read.
bool ReadIdentity(const RemovalCalls& nt, HANDLE handle, FileIdentity* identity,
                  DWORD* attributes = nullptr);

// The identity of the file or folder path names (any form CreateFileW takes; a plain drive path
// is opened under its exact name, whatever its length), as the system resolves it: a final link
// is followed unless linkItself. False when it cannot be opened or identified.
bool ReadPathIdentity(const RemovalCalls& nt, const wchar_t* path, FileIdentity* identity,
                      DWORD* attributes = nullptr, bool linkItself = false);

// True when the file or folder open as handle lies on a network volume (a share, a mapped
// drive): where the handle's device says so (FILE_REMOTE_DEVICE), or the volume its final path
// names is a network drive or share. Where the final path cannot be read, the drive drivePath
// (a plain drive path the handle was opened through) names.
bool IsOnNetworkVolume(const RemovalCalls& nt, HANDLE handle, const wchar_t* drivePath);

// The folders one reading of many lineages (the protected areas') has opened, by the exact path
// each was opened under, so that the folders the lineages share are opened once a reading.
class LineageCache {
 public:
  LineageCache() = default;
  LineageCache(const LineageCache&) = delete;
  LineageCache& operator=(const LineageCache&) = delete;

  // The identity and attributes read for path; false when it was not read.
  bool Find(const wchar_t* path, FileIdentity* identity, DWORD* attributes) const;
  void Add(const wchar_t* path, const FileIdentity& identity, DWORD attributes);

 private:
  struct Known;
  UniqueHeapMem known_;  // Known records
  int count_ = 0;
  int room_ = 0;
  UniqueHeapMem text_;  // their paths, each with its terminator
  int textUsed_ = 0;
  int textRoom_ = 0;
};

// A folder and every folder above it up to the root of its volume, as the system resolves them.
class FolderLineage {
 public:
  FolderLineage() = default;
  FolderLineage(const FolderLineage&) = delete;
  FolderLineage& operator=(const FolderLineage&) = delete;

  // Reads the lineage of the folder open as folder, which was opened through path (a normalised
  // plain drive path), on the volume the folder really lives on: path's drive first, then every
  // local drive and mounted volume of the folder's volume serial (a link among path's ancestors
  // may lead to another volume). False when no root of that volume reaches the folder, or when
  // any folder of the line cannot be opened and identified.
  bool Read(const RemovalCalls& nt, HANDLE folder, const wchar_t* path,
            LineageCache* known = nullptr);
  // Opens path (a normalised plain drive path) as the system resolves it, links followed, and
  // reads the lineage of the folder it reaches; the folders above it through known, where given.
  bool ReadPath(const RemovalCalls& nt, const wchar_t* path, LineageCache* known = nullptr);

  // How many folders lie above this one: 0 for a volume's root.
  int depth() const { return count_ - 1; }
  const FileIdentity& self() const { return ids_[count_ - 1]; }
  // True when identity is this folder or one above it.
  bool Contains(const FileIdentity& identity) const;
  // The folders of the line, the root first: count() of them.
  int count() const { return count_; }
  const FileIdentity& at(int i) const { return ids_[i]; }
  // Attributes of the folder directly below the root on the way to this one (0 for a root).
  DWORD topAttributes() const { return topAttributes_; }

 private:
  // The line read from root ("\\?\C:" or "\\?\Volume{...}", no trailing backslash) down
  // the volume-relative handlePath; true when it ends at folder.
  bool ReadFrom(const RemovalCalls& nt, const wchar_t* root, const wchar_t* handlePath,
                const FileIdentity& folder, LineageCache* known);

  UniqueHeapMem block_;
  FileIdentity* ids_ = nullptr;
  int count_ = 0;
  DWORD topAttributes_ = 0;
};

}  // namespace tw
