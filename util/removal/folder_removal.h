// Folder removal with ownership takeover: deletes a folder tree also where entries are read-only,
// owned by another account or closed to the running account by their access lists.
#pragma once

#include <windows.h>

#include "util/base/handles.h"

// Deletes folder with everything below it; results are not reported. Refused, with the trace
// "RemoveFolder, ignore \"<folder>\" folder\n" and nothing changed: paths of 3 characters or
// fewer, every spelling other than a plain drive path ("\\?\", "\\.\", UNC, volume,
// drive-relative, relative, streams), a folder that is a link or no folder, and the protected
// areas (see protected_folders.h), judged both as spelt and by the identity of the opened
// folder and its ancestors. Refused with the trace
// "RemoveFolder, ignore \"<folder>\" folder: a network volume\n": a folder on a network volume
// (a share or a mapped drive, however the path reaches it), which has no identity to trust.
// Every entry is opened relative to its folder's handle before anything is done to it, and changed
// only through that handle (where the system cannot open relative to a handle, nothing is removed
// and the refusal is traced): links (reparse points the system marks as name surrogates) are never
// followed, only the link itself is deleted, while any other reparse point is an ordinary entry; a
// file with more than one name only loses this name. An entry is deleted first, with POSIX
// semantics where the platform has them (its name goes at once, also while another handle holds
// it); its read-only attribute is cleared (where the platform cannot delete it as it is), and its
// owner and access list taken over (only where its owner can be written back), only where the
// deletion needs it, and put back as they were when it still cannot go. The backup, restore and
// take-ownership privileges are enabled for the removal where the process holds them, and left as
// they were. Only the folder given is bounded (1,024 characters): each folder is listed through its
// own handle, so what lies in it goes at any depth.
void RemoveFolder(const wchar_t* folder);

namespace tw {

class EntryHandle;
class FolderLineage;
class ProtectedAreas;
struct RemovalCalls;

// Whether a removal's folder is or holds a path: kUnknown where that cannot be told.
enum class Holding { kHeld, kNotHeld, kUnknown };

// The folder a removal has opened and checked, as its caller's approval sees it. It is asked
// with the rights the removal acts with (backup, restore and take-ownership enabled where the
// process holds them).
class OpenedFolder {
 public:
  OpenedFolder(const RemovalCalls& nt, EntryHandle& folder, const FolderLineage& lineage);
  ~OpenedFolder();
  OpenedFolder(const OpenedFolder&) = delete;
  OpenedFolder& operator=(const OpenedFolder&) = delete;

  // True when the folder holds name (a single component) as a regular file, not a folder or a
  // link, that has no other name.
  bool HoldsSingleNameFile(const wchar_t* name) const;
  // True when other (a drive path, as the system resolves it, links followed) is this very
  // folder.
  bool Is(const wchar_t* other) const;
  // Whether this folder is, or holds, the folder path (a drive path) names: by identity, against
  // this folder and every folder below it reached without a link (read once, on the first
  // question). path is opened as the system resolves it where followLinks, else one component
  // at a time without following a link at any of them (a link met gives kUnknown, with
  // kStatusBehindLink); every open asks for identification only, so that no server can act as
  // the caller. Only "not found" (or a name no file can have, or a drive without a volume) is
  // absent: kNotHeld. A path on a network drive is never opened: kNotHeld, since no folder
  // there lies in a local one. Any other failure to open or identify path, or to read the
  // folders below this one, is kUnknown, with its status in *status.
  Holding HoldingOf(const wchar_t* path, bool followLinks, LONG* status) const;

 private:
  bool ReadBelow() const;

  const RemovalCalls& nt_;
  EntryHandle& folder_;
  const FolderLineage& lineage_;
  // The identities of this folder and of the folders below it, read once.
  mutable UniqueHeapMem below_;
  mutable int belowCount_ = 0;
  mutable int belowRoom_ = 0;
  mutable bool belowRead_ = false;
  mutable LONG belowStatus_ = 0;      // why they could not all be read; 0 when they were
  mutable UINT driveTypes_[26] = {};  // each drive's type + 1, once asked
};

// The status HoldingOf gives for a path met a link on its way (STATUS_REPARSE_POINT_ENCOUNTERED).
const LONG kStatusBehindLink = static_cast<LONG>(0xC000050B);

// What a caller knows of the folder it asks to remove, asked once every other check has passed
// and before anything is changed.
class FolderApproval {
 public:
  // Null when the folder as opened may go; else why not, in a few words for the trace.
  virtual const wchar_t* Refusal(const OpenedFolder& folder) = 0;

 protected:
  ~FolderApproval() = default;
};

// RemoveFolder, refused as well when approval refuses the folder as opened, with the trace
// "RemoveFolder, ignore \"<folder>\" folder: <why>\n". areas, when given, is the run's one
// reading of the protected areas (protected_folders.h); else they are read for this call.
void RemoveFolderIf(const wchar_t* folder, FolderApproval& approval,
                    const ProtectedAreas* areas = nullptr);

// Deletes the files names (count single components) in folder, each only where it is a file of
// that folder (not a folder, not a link), opened relative to the folder's handle and deleted
// through its own handle; a read-only file or one in use stays. Nothing is done, silently, where
// RemoveFolder would refuse the folder (its spelling, a link, a network volume, a protected
// area) or it does not exist. areas as for RemoveFolderIf.
void DeleteFilesIn(const wchar_t* folder, const wchar_t* const names[], int count,
                   const ProtectedAreas* areas = nullptr);

}  // namespace tw
