// Folder entries opened without following links and changed only through their handles, so
// that no name swapped for a link between a check and a change can redirect the change.
#pragma once

#include <windows.h>

#include "util/base/handles.h"

namespace tw {

// The table of system calls every part of the removal is handed (removal_calls_internal.h).
struct RemovalCalls;

// Capacity of a handle's volume-relative path, terminator included.
const int kHandlePathChars = 1024;
// Capacity for the path of any entry reached through its folders' handles: the longest name the
// native calls take (32,767 characters), terminator included. Kept on the heap.
const int kDeepPathChars = 32768;

// The volume-relative path a handle stands for, as the file system names it (links among its
// ancestors resolved); false when it cannot be read or does not fit out (capacity characters).
bool QueryHandlePath(const RemovalCalls& nt, HANDLE handle, wchar_t* out,
                     int capacity = kHandlePathChars);

// True for an entry that is a link to another name: a reparse point whose tag the system marks
// as a name surrogate (symbolic links, junctions and mount points among them), or whose tag is
// not known. Any other reparse point (a compressed or deduplicated file, a cloud placeholder) is
// an ordinary file or folder, still opened without following its reparse point.
bool IsLinkTag(DWORD attributes, DWORD reparseTag);

// Longest name of one entry a listing gives, terminator included.
const int kEntryNameChars = 256;
// Room for one read of a folder's listing (a few dozen entries).
const int kListingBytes = 4096;

// Where a folder's listing stands: one part of its records, as the folder's handle gave them.
// Zeroed to start; kept by the caller (a deep walk keeps one for each level on the heap).
struct FolderListing {
  ULONGLONG part[kListingBytes / sizeof(ULONGLONG)];  // aligned for the records
  ULONG next;                                         // offset of the next record in part
  bool started;                                       // the first part was asked for
  bool more;                                          // part holds a record at next
};

// How a change through a handle ended.
enum class Change {
  kDone,
  kDenied,       // the access it needs was refused
  kReadOnly,     // a deletion refused because the entry is read-only
  kFailed,       // anything else: in use, not empty, gone
  kUnsupported,  // the platform lacks the call (nothing was changed)
};

// One opened entry: what the handle reports (attributes, link count, reparse tag), never what a
// listing said.
// A file is opened with the rights a deletion needs where that is granted, else for reading
// attributes only; every change then asks for its right on a handle to the same file.
class EntryHandle {
 public:
  explicit EntryHandle(const RemovalCalls& nt) : nt_(nt) {}
  EntryHandle(const EntryHandle&) = delete;
  EntryHandle& operator=(const EntryHandle&) = delete;

  // Opens path, a full plain path, without following a final link, for reading attributes, and
  // fills handlePath (kHandlePathChars) with the volume-relative path the handle stands for.
  bool OpenPath(const wchar_t* path, wchar_t* handlePath);
  // Opens name, a single component, in parent (whose handle path is parentHandlePath), relative
  // to parent's handle. Refused unless the handle stands for parentHandlePath + "\" + name: a
  // link the platform followed, or a name moved meanwhile, is not this entry. Fills handlePath
  // (handlePathChars). A folder (as listed) is opened for reading attributes and listing only.
  bool OpenChild(const EntryHandle& parent, const wchar_t* parentHandlePath, const wchar_t* name,
                 bool listedAsFolder, wchar_t* handlePath, int handlePathChars = kHandlePathChars);
  // Opens name as OpenChild does for an entry listed as a file, but only where it is no folder
  // (the system refuses to open a folder so) and every right its deletion needs is granted, and
  // without reading its attributes (attributes(), links() and reparseTag() are 0 until
  // Refresh). False where it cannot be opened so or its handle's path is not the entry's.
  bool OpenFileToDelete(const EntryHandle& parent, const wchar_t* parentHandlePath,
                        const wchar_t* name, wchar_t* handlePath, int handlePathChars);
  // Keeps only the rights to read attributes and to list (a folder about to be walked: no
  // right to change it is held while its entries go); false when the file cannot be opened
  // again.
  bool ReduceToListing();
  // Adds access to this handle's rights (a handle to the same file opened now keeps them after
  // the access list changes again).
  Change Acquire(ACCESS_MASK access);

  // Attributes read again from the handle.
  bool Refresh();
  DWORD attributes() const { return attributes_; }
  DWORD links() const { return links_; }
  DWORD reparseTag() const { return reparseTag_; }
  // A link: a reparse point the system marks as a name surrogate (see IsLinkTag).
  bool IsLink() const { return IsLinkTag(attributes_, reparseTag_); }
  bool IsFolder() const { return (attributes_ & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  HANDLE get() const { return handle_.get(); }

  // The next entry of this folder's listing, read through this handle (which needs
  // FILE_LIST_DIRECTORY; the first call starts the listing): its name (a single component, in
  // name, kEntryNameChars) and its attributes as listed. False at the end, with ended kDone,
  // or when a part cannot be read, with why in ended (kDenied: listing refused). A longer name
  // is passed over.
  bool NextEntry(FolderListing* listing, wchar_t* name, DWORD* attributes, Change* ended) const;

  // Reads the owner and access list (with their inheritance flags) into saved, a self-relative
  // descriptor in a block owned by the caller.
  bool ReadSecurity(UniqueHeapMem* saved) const;

  // The changes, each through a handle to this same file.
  Change SetAttributes(DWORD attributes) const;
  Change SetSecurity(SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) const;
  // Marks the entry for deletion (a folder only when empty); it goes when its last handle
  // closes. For a link, the link goes; for a file with several names, this name.
  Change Delete() const;
  // Delete through the platform's extended disposition, asked with POSIX semantics (the name
  // leaves its folder at once, also while another handle, opened with delete sharing, holds the
  // file) and ignoring the read-only attribute, which stays as it is (Windows 10 1809 and
  // later); kUnsupported where the platform lacks it or either flag.
  Change DeleteAtOnce() const;
  // True when the platform has the extended disposition (asked through this handle, changing
  // nothing; a platform that has it without the flags answers kUnsupported to DeleteAtOnce).
  bool CanDeleteAtOnce() const;

 private:
  // A new handle to this same file with access, or INVALID_HANDLE_VALUE with why in failure.
  HANDLE Reopen(ACCESS_MASK access, Change* failure) const;
  // A handle with access to this file: this one when it has it, else a new one (kept in spare);
  // INVALID_HANDLE_VALUE with why in failure.
  HANDLE WithAccess(ACCESS_MASK access, UniqueFile& spare, Change* failure) const;
  bool Adopt(HANDLE handle, ACCESS_MASK access, wchar_t* handlePath,
             int handlePathChars = kHandlePathChars);

  const RemovalCalls& nt_;
  UniqueFile handle_;
  ACCESS_MASK access_ = 0;
  DWORD attributes_ = 0;
  DWORD links_ = 0;
  DWORD reparseTag_ = 0;
};

// Opens name (chars characters; relative to root, or a full native path where root is null) with
// access and the create options given (synchronous, every share mode), into *opened; where
// identify, for identification only, so that no server reached on the way can act as the
// caller. 0 or the failing status.
LONG OpenNative(const RemovalCalls& nt, HANDLE root, const wchar_t* name, int chars,
                ACCESS_MASK access, ULONG options, bool identify, UniqueFile* opened);

// Attributes, link count and, for a reparse point, its tag (0 where it cannot be read), as the
// handle reports them; false when they cannot be read.
bool QueryAttributes(const RemovalCalls& nt, HANDLE handle, DWORD* attributes, DWORD* links,
                     DWORD* reparseTag);

// EntryHandle::NextEntry for a folder open as folder (with FILE_LIST_DIRECTORY).
bool ListNextEntry(const RemovalCalls& nt, HANDLE folder, FolderListing* listing, wchar_t* name,
                   DWORD* attributes, Change* ended);

}  // namespace tw
