// Which folders a removal may act on: plain drive paths only, never a drive root, and never the
// system's own, shared or personal folders.
#pragma once

#include <windows.h>

#include "util/base/handles.h"
#include "util/removal/path_forms.h"

namespace tw {

class FolderLineage;
struct RemovalCalls;

// The protected areas. A folder is refused when it is a drive root, or is or contains Program
// Files (both views) or any of the folders below; and when it lies below the Windows folder,
// the system folders, Common Files (both views), ProgramData, the profiles folder, any profile
// the system lists (Public and Default included) or, by its lineage only, a folder at its
// drive's root that is both hidden and system (System Volume Information, $Recycle.Bin, ...).
// Program Files is the one place below which products live.

// The protected folders of this machine as read once: their spellings (normalised, compared as
// the file system compares names) and where they lie (the identities of each and of the folders
// above it), so that every folder a run judges is judged against one reading.
class ProtectedAreas {
 public:
  ProtectedAreas() = default;
  ProtectedAreas(const ProtectedAreas&) = delete;
  ProtectedAreas& operator=(const ProtectedAreas&) = delete;

  // Reads them now, unless read already.
  void Read() const;
  // The verdict on a normalised path as spelt (a path that cannot be compared is protected).
  bool ProtectsSpelling(const wchar_t* folder) const;
  // The verdict on an opened folder by identity, so that no spelling, short name or link among
  // its ancestors can hide where it is (the protected folders' own lineages read through nt,
  // once).
  bool ProtectsLineage(const RemovalCalls& nt, const FolderLineage& folder) const;

 private:
  friend class AreaReader;
  struct Area;
  void Add(const wchar_t* normalised, int reach) const;
  void ReadLineages(const RemovalCalls& nt) const;

  mutable bool read_ = false;
  mutable bool linesRead_ = false;
  mutable UniqueHeapMem areas_;  // Area records
  mutable int count_ = 0;
  mutable int room_ = 0;
  mutable UniqueHeapMem ids_;  // the lineages' identities, root first
  mutable int idCount_ = 0;
  mutable int idRoom_ = 0;
  mutable UniqueHeapMem text_;  // the spellings, each with its terminator
  mutable int textUsed_ = 0;
  mutable int textRoom_ = 0;
};

}  // namespace tw
