#include "util/removal/folder_removal.h"

#include <winternl.h>

#include "util/base/bounded_format.h"
#include "util/base/file_names.h"
#include "util/base/debug_trace.h"
#include "util/removal/entry_handle.h"
#include "util/removal/folder_identity.h"
#include "util/removal/ownership.h"
#include "util/base/handles.h"
#include "util/removal/path_forms.h"
#include "util/removal/protected_folders.h"
#include "util/removal/removal_calls_internal.h"

namespace {

// A variable-length record of the token (groups, privileges) in block; null when it cannot be
// read.
const void* ReadTokenRecord(const tw::RemovalCalls& nt, HANDLE token, TOKEN_INFORMATION_CLASS what,
                            tw::UniqueHeapMem* block) {
  DWORD bytes = 0;
  if (token == nullptr) return nullptr;
  nt.GetTokenInformation(token, what, nullptr, 0, &bytes);
  if (bytes == 0) return nullptr;
  block->reset(HeapAlloc(GetProcessHeap(), 0, bytes));
  if (!*block || !nt.GetTokenInformation(token, what, block->get(), bytes, &bytes)) return nullptr;
  return block->get();
}

// The privileges a removal works with, enabled while it lasts where the process token holds
// them, and put back as they were when it ends: backup and restore (an entry opened with backup
// intent then needs no change of its security, and a saved owner can be written back) and
// take-ownership (for an entry that is closed to the running account all the same).
class PrivilegeScope {
 public:
  PrivilegeScope(const tw::RemovalCalls& nt, HANDLE token) : nt_(nt), token_(token) {
    const wchar_t* const kNames[] = {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_TAKE_OWNERSHIP_NAME};
    Privileges wanted = {};
    for (const wchar_t* name : kNames) {
      LUID_AND_ATTRIBUTES& privilege = wanted.privileges[wanted.count];
      if (nt_.LookupPrivilegeValueW(nullptr, name, &privilege.Luid)) {
        privilege.Attributes = SE_PRIVILEGE_ENABLED;
        ++wanted.count;
      }
    }
    // A token that lacks one of them still has the others enabled: the adjustment succeeds with
    // ERROR_NOT_ALL_ASSIGNED, and the previous state lists only what it changed, which is put
    // back all the same.
    DWORD bytes = 0;
    changed_ = token_ != nullptr && wanted.count > 0 &&
               nt_.AdjustTokenPrivileges(token_, FALSE, wanted.record(), sizeof(previous_),
                                         previous_.record(), &bytes);
  }
  ~PrivilegeScope() {
    if (changed_ && previous_.count > 0)
      nt_.AdjustTokenPrivileges(token_, FALSE, previous_.record(), 0, nullptr, nullptr);
  }
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

  // True when the token has the named privilege enabled now (read from the token: a token that
  // lacks it was not given it, whatever the adjustment answered).
  bool IsEnabled(const wchar_t* name) const {
    LUID luid;
    tw::UniqueHeapMem block;
    const auto* list =
        static_cast<const TOKEN_PRIVILEGES*>(ReadTokenRecord(nt_, token_, TokenPrivileges, &block));
    if (list == nullptr || !nt_.LookupPrivilegeValueW(nullptr, name, &luid)) return false;
    for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& privilege = list->Privileges[i];
      if (privilege.Luid.LowPart == luid.LowPart && privilege.Luid.HighPart == luid.HighPart)
        return (privilege.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    return false;
  }

 private:
  // TOKEN_PRIVILEGES with room for the three.
  struct Privileges {
    DWORD count;
    LUID_AND_ATTRIBUTES privileges[3];
    TOKEN_PRIVILEGES* record() { return reinterpret_cast<TOKEN_PRIVILEGES*>(this); }
  };
  const tw::RemovalCalls& nt_;
  HANDLE token_;
  bool changed_ = false;
  Privileges previous_ = {};
};

HANDLE OpenToken(const tw::RemovalCalls& nt, tw::UniqueKernelHandle* token) {
  if (!nt.OpenProcessToken(GetCurrentProcess(), TOKEN_READ | TOKEN_ADJUST_PRIVILEGES, token->put()))
    return nullptr;
  return token->get();
}

// The room of the given folder's exact spelling: "\\?\" and the bounded path.
const int kPatternChars = tw::kFolderPathChars + 8;

// The folder a caller names: its full path, the path its handle stands for, and its exact
// spelling. Only this folder is bounded (kFolderPathChars): what lies in it is reached through
// its folders' handles at any depth.
struct GivenFolder {
  wchar_t path[tw::kFolderPathChars];
  wchar_t handlePath[tw::kHandlePathChars];
  wchar_t pattern[kPatternChars];  // "\\?\" and path
};

// One folder of the walk: its listing, the entry it is at, and how long the walk's paths are at
// this folder. Kept on the heap, one a folder, so that a deep tree does not exhaust the stack.
struct Level {
  tw::FolderListing listing;
  wchar_t name[tw::kEntryNameChars];
  DWORD listedAttributes;
  int pathChars;        // of WalkPaths::path at this folder
  int handlePathChars;  // of WalkPaths::handlePath at this folder
};

// The paths of the walk, one set for the whole tree, each level extending them by an entry's
// name and cutting them back: the folder's path (for traces), the path its handle stands for (to
// check every entry opened in it), and room for the path of the entry being opened.
struct WalkPaths {
  wchar_t path[tw::kDeepPathChars];
  wchar_t handlePath[tw::kDeepPathChars];
  wchar_t opened[tw::kDeepPathChars];
};

template <typename T>
class HeapRecord {
 public:
  HeapRecord() : block_(HeapAlloc(GetProcessHeap(), 0, sizeof(T))) {}
  T* get() const { return static_cast<T*>(block_.get()); }

 private:
  tw::UniqueHeapMem block_;
};

// True for a name the listing may give that is one entry of the folder itself.
bool IsOwnEntryName(const wchar_t* name) {
  if (lstrcmpW(name, L".") == 0 || lstrcmpW(name, L"..") == 0) return false;
  for (const wchar_t* c = name; *c != L'\0'; ++c)
    if (*c == L'\\' || *c == L'/' || *c == L':') return false;
  return name[0] != L'\0';
}

// Empties and removes a folder tree through handles. An entry is deleted first; only when that
// is refused for lack of access is it taken over (the running account made owner and given the
// one access-list entry, full access), and its saved owner and access list are written back
// when it still cannot go. An entry whose saved owner could not be written back is not taken
// over.
class TreeRemoval {
 public:
  TreeRemoval(const tw::RemovalCalls& nt, HANDLE token, const PrivilegeScope& privileges)
      : nt_(nt), token_(token) {
    user_ = tw::ReadTokenUser(nt, token_, &userRecord_);
    if (user_ != nullptr) acl_ = tw::BuildSingleEntryAcl(user_, GENERIC_ALL, &aclBlock_);
    restoreEnabled_ = privileges.IsEnabled(SE_RESTORE_NAME);
    groups_ =
        static_cast<const TOKEN_GROUPS*>(ReadTokenRecord(nt, token_, TokenGroups, &groupsBlock_));
  }

  // Empties and removes the folder open as folder, given as given. A top folder that cannot be
  // listed is left as it is.
  void RemoveTop(const GivenFolder& given, tw::EntryHandle& folder) {
    HeapRecord<WalkPaths> paths;
    HeapRecord<Level> level;
    paths_ = paths.get();
    if (paths_ == nullptr || level.get() == nullptr) return;
    lstrcpyW(paths_->path, given.path);
    lstrcpyW(paths_->handlePath, given.handlePath);
    level.get()->pathChars = lstrlenW(given.path);
    level.get()->handlePathChars = lstrlenW(given.handlePath);
    deletesAtOnce_ = folder.CanDeleteAtOnce();
    RemoveTree(level.get(), folder, true);
  }

 private:
  enum class Listing { kDone, kDenied, kFailed };

  // Lists the folder and removes each entry it names.
  Listing RemoveEntries(Level* level, tw::EntryHandle& folder) {
    // Listed through the folder's own handle: the folder listed is the folder opened, whatever
    // its path names meanwhile.
    const tw::Change access = folder.Acquire(FILE_LIST_DIRECTORY);
    if (access != tw::Change::kDone)
      return access == tw::Change::kDenied ? Listing::kDenied : Listing::kFailed;
    ZeroMemory(&level->listing, sizeof(level->listing));
    bool listed = false;
    tw::Change ended = tw::Change::kDone;
    while (folder.NextEntry(&level->listing, level->name, &level->listedAttributes, &ended)) {
      listed = true;
      // The listing only names entries; each is then opened in this folder's own handle, so a
      // name that now leads elsewhere is not found or is refused.
      if (IsOwnEntryName(level->name)) RemoveEntry(level, folder);
    }
    // A listing that cannot start leaves the folder as it is; one cut short ends the walk of it.
    if (!listed && ended != tw::Change::kDone)
      return ended == tw::Change::kDenied ? Listing::kDenied : Listing::kFailed;
    return Listing::kDone;
  }

  // Empties and removes a folder; true when it is gone.
  bool RemoveTree(Level* level, tw::EntryHandle& folder, bool top) {
    const Listing listing = RemoveEntries(level, folder);
    if (listing == Listing::kDenied && !top) {
      return WithAccessTaken(folder, paths_->path, [&] {
        return RemoveEntries(level, folder) == Listing::kDone &&
               DeleteEntry(folder) == tw::Change::kDone;
      });
    }
    return listing == Listing::kDone && DeleteWithAccess(folder, paths_->path);
  }

  // Removes the entry level is at, then cuts the walk's paths back to level's folder.
  void RemoveEntry(const Level* level, const tw::EntryHandle& folder) {
    RemoveNamedEntry(level, folder);
    paths_->path[level->pathChars] = L'\0';
    paths_->handlePath[level->handlePathChars] = L'\0';
  }

  void RemoveNamedEntry(const Level* level, const tw::EntryHandle& folder) {
    // Past the longest name the system takes, its handle's path could not be checked either:
    // left alone, never acted upon under a cut path.
    const int nameChars = lstrlenW(level->name);
    if (level->pathChars + 1 + nameChars >= tw::kDeepPathChars) return;
    paths_->path[level->pathChars] = L'\\';
    lstrcpyW(paths_->path + level->pathChars + 1, level->name);
    tw::EntryHandle entry(nt_);
    const bool listedAsFolder = (level->listedAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const DWORD kNotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!(level->listedAttributes & kNotPlain) &&
        entry.OpenFileToDelete(folder, paths_->handlePath, level->name, paths_->opened,
                               tw::kDeepPathChars)) {
      RemoveListedFile(entry);
      return;
    }
    if (!entry.OpenChild(folder, paths_->handlePath, level->name, listedAsFolder, paths_->opened,
                         tw::kDeepPathChars)) {
      return;
    }
    // A link (junction, symbolic link, mount point) is only unlinked: nothing reaches its
    // target; any other reparse point is an ordinary entry. A file with more names than this
    // one shares its data, attributes and security with them: only this name goes.
    if (entry.IsLink() || (!entry.IsFolder() && entry.links() > 1)) {
      // Its attributes are shared too: a read-only one goes only where it can go as it is.
      if (DeleteAtOnce(entry) == tw::Change::kUnsupported) entry.Delete();
      return;
    }
    if (!entry.IsFolder()) {
      DeleteWithAccess(entry, paths_->path);
      return;
    }
    HeapRecord<Level> block;
    Level* inner = block.get();
    if (inner == nullptr || !entry.ReduceToListing()) return;
    inner->pathChars = level->pathChars + 1 + nameChars;
    lstrcpyW(paths_->handlePath, paths_->opened);
    inner->handlePathChars = lstrlenW(paths_->handlePath);
    RemoveTree(inner, entry, false);
  }

  // Removes a file listed as a plain file, opened as no folder (its handle's path checked). A
  // link, a name of a file with several and a file of its own all go the same way first: this
  // name is deleted through the handle. Only where that is refused are the handle's attributes
  // read, to go on as the entry's kind needs: a file of its own is then taken over (refused
  // for lack of access) or deleted with its read-only attribute cleared, as DeleteWithAccess
  // does; a link or a name of a file with several stays.
  void RemoveListedFile(tw::EntryHandle& file) {
    tw::Change deleted = DeleteAtOnce(file);
    if (deleted == tw::Change::kUnsupported) deleted = file.Delete();
    if (deleted == tw::Change::kDone || !file.Refresh() || file.IsLink() || file.links() > 1)
      return;
    if (deleted == tw::Change::kDenied)
      WithAccessTaken(file, paths_->path, [&] { return DeleteEntry(file) == tw::Change::kDone; });
    else if (deleted == tw::Change::kReadOnly)
      DeleteWithAccess(file, paths_->path);
  }

  // Deletes the entry, taking it over only when the deletion is refused for lack of access.
  bool DeleteWithAccess(tw::EntryHandle& entry, const wchar_t* path) {
    const tw::Change deleted = DeleteEntry(entry);
    if (deleted == tw::Change::kDenied)
      return WithAccessTaken(entry, path, [&] { return DeleteEntry(entry) == tw::Change::kDone; });
    return deleted == tw::Change::kDone;
  }

  // Deletes the entry: at once and as it is where the platform can (see DeleteAtOnce); else by
  // the classic disposition, a read-only entry with its attribute cleared first and set again
  // when it still cannot go.
  tw::Change DeleteEntry(tw::EntryHandle& entry) {
    if (!entry.Refresh()) return tw::Change::kFailed;
    const tw::Change atOnce = DeleteAtOnce(entry);
    if (atOnce != tw::Change::kUnsupported) return atOnce;
    const DWORD attributes = entry.attributes();
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return entry.Delete();
    const tw::Change cleared = entry.SetAttributes(attributes & ~FILE_ATTRIBUTE_READONLY);
    if (cleared != tw::Change::kDone) return cleared;
    const tw::Change deleted = entry.Delete();
    if (deleted != tw::Change::kDone) entry.SetAttributes(attributes);
    return deleted;
  }

  // True when owner may be written as an entry's owner: any owner with the restore privilege
  // enabled, else only the running user or a group of the token that may own.
  bool CanWriteOwner(PSID owner) const {
    if (owner == nullptr || !IsValidSid(owner)) return false;
    if (restoreEnabled_ || EqualSid(owner, user_)) return true;
    for (DWORD i = 0; groups_ != nullptr && i < groups_->GroupCount; ++i) {
      const SID_AND_ATTRIBUTES& group = groups_->Groups[i];
      if ((group.Attributes & SE_GROUP_OWNER) && EqualSid(owner, group.Sid)) return true;
    }
    return false;
  }

  // Deletes the entry with POSIX semantics, leaving a read-only attribute as it is: its name
  // leaves the folder at once, also where a scanner or indexer holds the file, so the folder
  // can go. kUnsupported where the platform cannot (asked once a removal, before anything is
  // deleted, and remembered once a deletion finds it cannot).
  tw::Change DeleteAtOnce(const tw::EntryHandle& entry) {
    if (!deletesAtOnce_) return tw::Change::kUnsupported;
    const tw::Change deleted = entry.DeleteAtOnce();
    if (deleted == tw::Change::kUnsupported) deletesAtOnce_ = false;
    return deleted;
  }

  // Saves the entry's owner and access list, makes the running account its owner with full
  // access, and runs action (true when the entry is gone). When it is not, the saved owner and
  // access list are written back. Nothing is changed when they cannot be saved first, or when
  // the saved owner could not be written back.
  template <typename Action>
  bool WithAccessTaken(tw::EntryHandle& entry, const wchar_t* path, Action action) {
    tw::UniqueHeapMem saved;
    PSID savedOwner = nullptr;
    BOOL defaulted = FALSE;
    SECURITY_DESCRIPTOR owner, list;
    if (user_ == nullptr || acl_ == nullptr || !entry.ReadSecurity(&saved) ||
        !GetSecurityDescriptorOwner(saved.get(), &savedOwner, &defaulted) ||
        !CanWriteOwner(savedOwner) ||
        !InitializeSecurityDescriptor(&owner, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&owner, user_, FALSE) ||
        !InitializeSecurityDescriptor(&list, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&list, TRUE, acl_, FALSE)) {
      return false;
    }
    if (entry.SetSecurity(OWNER_SECURITY_INFORMATION, &owner) != tw::Change::kDone) return false;
    // The handle keeps the rights granted now, to write the saved security back through.
    const bool done = entry.SetSecurity(DACL_SECURITY_INFORMATION, &list) == tw::Change::kDone &&
                      entry.Acquire(READ_CONTROL | WRITE_DAC | WRITE_OWNER |
                                    FILE_WRITE_ATTRIBUTES) == tw::Change::kDone &&
                      action();
    if (!done) WriteBack(entry, path, saved.get());
    return done;
  }

  // Writes the saved owner back, then the saved access list: two writes, so that a refused one
  // does not keep the other from being made.
  static void WriteBack(const tw::EntryHandle& entry, const wchar_t* path,
                        PSECURITY_DESCRIPTOR saved) {
    if (entry.SetSecurity(OWNER_SECURITY_INFORMATION, saved) != tw::Change::kDone)
      DebugTrace(L"RemoveFolder, owner of \"%s\" not restored\n", path);
    if (entry.SetSecurity(DACL_SECURITY_INFORMATION, saved) != tw::Change::kDone)
      DebugTrace(L"RemoveFolder, access list of \"%s\" not restored\n", path);
  }

  const tw::RemovalCalls& nt_;
  HANDLE token_;
  tw::TokenUserRecord userRecord_;
  PSID user_ = nullptr;
  tw::UniqueHeapMem aclBlock_;
  ACL* acl_ = nullptr;
  bool restoreEnabled_ = false;
  tw::UniqueHeapMem groupsBlock_;
  const TOKEN_GROUPS* groups_ = nullptr;
  bool deletesAtOnce_ = false;  // the platform deletes at once and read-only entries as they are
  WalkPaths* paths_ = nullptr;  // while RemoveTop runs
};

void TraceRefusal(const wchar_t* folder, const wchar_t* why = nullptr) {
  if (why == nullptr)
    DebugTrace(L"RemoveFolder, ignore \"%s\" folder\n", folder != nullptr ? folder : L"");
  else
    DebugTrace(L"RemoveFolder, ignore \"%s\" folder: %s\n", folder != nullptr ? folder : L"", why);
}

// How opening a folder for a change below it ended.
enum class Opening { kOpened, kRefused, kAbsent };

// Opens folder, as given by a caller, into top (its full path and handle path), root and
// lineage, with every check that comes before a change below it: a plain drive path whose
// spelling is not protected, handles to open through (nt), a real folder (not a link) on a
// volume that is not a network volume, whose lineage can be read and is not protected. A
// refusal is traced when trace is set; a folder that cannot be opened is absent.
Opening OpenCheckedFolder(const wchar_t* folder, const tw::RemovalCalls& nt, GivenFolder* top,
                          tw::EntryHandle& root, tw::FolderLineage& lineage, bool trace,
                          const tw::ProtectedAreas& areas) {
  // Only a plain drive path is acted upon, and only when its spelling is not protected.
  // Every entry is opened relative to its folder's handle: without that, nothing is changed.
  if (folder == nullptr || lstrlenW(folder) <= 3 || !tw::NormaliseFolderPath(folder, top->path) ||
      areas.ProtectsSpelling(top->path) || !nt.usable()) {
    if (trace) TraceRefusal(folder);
    return Opening::kRefused;
  }
  if (!root.OpenPath(top->path, top->handlePath)) return Opening::kAbsent;
  // A real folder only: a link (a shortcut's target can point anywhere) is not followed and
  // not removed; where the platform opened through a link, its listing still shows one.
  WIN32_FIND_DATAW listed;
  tw::UniqueFind listing(FormatPath(top->pattern, kPatternChars, L"\\\\?\\%s", top->path)
                             ? nt.FindFirstFileW(top->pattern, &listed)
                             : INVALID_HANDLE_VALUE);
  if (root.IsLink() || !root.IsFolder() || !listing ||
      tw::IsLinkTag(listed.dwFileAttributes, listed.dwReserved0)) {
    if (trace) TraceRefusal(folder);
    return Opening::kRefused;
  }
  // A folder on a network volume (a share, a mapped drive, however spelt) has no identity to
  // trust, and the shell folders redirected to a server are known to no check here: never.
  if (tw::IsOnNetworkVolume(nt, root.get(), top->path)) {
    if (trace) TraceRefusal(folder, L"a network volume");
    return Opening::kRefused;
  }
  if (!lineage.Read(nt, root.get(), top->path) || areas.ProtectsLineage(nt, lineage)) {
    if (trace) TraceRefusal(folder);
    return Opening::kRefused;
  }
  return Opening::kOpened;
}

}  // namespace

void RemoveFolder(const wchar_t* folder) {
  tw::internal::RemoveFolderWith(tw::internal::RemovalCallsInUse(), folder, nullptr, nullptr);
}

namespace tw {

void RemoveFolderIf(const wchar_t* folder, FolderApproval& approval, const ProtectedAreas* areas) {
  internal::RemoveFolderWith(internal::RemovalCallsInUse(), folder, &approval, areas);
}

void DeleteFilesIn(const wchar_t* folder, const wchar_t* const names[], int count,
                   const ProtectedAreas* areas) {
  internal::DeleteFilesInWith(internal::RemovalCallsInUse(), folder, names, count, areas);
}

void internal::RemoveFolderWith(const RemovalCalls& nt, const wchar_t* folder,
                                FolderApproval* approval, const ProtectedAreas* given) {
  const ProtectedAreas own;
  const ProtectedAreas& areas = given != nullptr ? *given : own;
  HeapRecord<GivenFolder> block;
  GivenFolder* top = block.get();
  if (top == nullptr) return;
  // The checks and the approval look with the rights the removal acts with.
  UniqueKernelHandle token;
  const PrivilegeScope privileges(nt, OpenToken(nt, &token));
  EntryHandle root(nt);
  FolderLineage lineage;
  if (OpenCheckedFolder(folder, nt, top, root, lineage, true, areas) != Opening::kOpened) return;
  if (approval != nullptr) {
    const OpenedFolder opened(nt, root, lineage);
    const wchar_t* why = approval->Refusal(opened);
    if (why != nullptr) {
      TraceRefusal(folder, why);
      return;
    }
  }
  TreeRemoval removal(nt, token.get(), privileges);
  removal.RemoveTop(*top, root);
}

void internal::DeleteFilesInWith(const RemovalCalls& nt, const wchar_t* folder,
                                 const wchar_t* const names[], int count,
                                 const ProtectedAreas* given) {
  const ProtectedAreas own;
  const ProtectedAreas& areas = given != nullptr ? *given : own;
  HeapRecord<GivenFolder> block;
  GivenFolder* top = block.get();
  if (top == nullptr) return;
  EntryHandle root(nt);
  FolderLineage lineage;
  if (OpenCheckedFolder(folder, nt, top, root, lineage, false, areas) != Opening::kOpened) return;
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr || !IsOwnEntryName(names[i])) continue;
    wchar_t handlePath[kHandlePathChars];
    EntryHandle file(nt);
    if (file.OpenChild(root, top->handlePath, names[i], false, handlePath) && !file.IsFolder() &&
        !file.IsLink()) {
      file.Delete();  // goes when the handle closes, here
    }
  }
}

bool OpenedFolder::HoldsSingleNameFile(const wchar_t* name) const {
  if (name == nullptr || !IsOwnEntryName(name)) return false;
  wchar_t folderPath[kHandlePathChars];
  wchar_t handlePath[kHandlePathChars];
  EntryHandle file(nt_);
  return QueryHandlePath(nt_, folder_.get(), folderPath) &&
         file.OpenChild(folder_, folderPath, name, false, handlePath) && !file.IsFolder() &&
         !file.IsLink() && file.links() == 1;
}

namespace {

const LONG kStatusNoMemory = static_cast<LONG>(0xC0000017);
const LONG kStatusUnsuccessful = static_cast<LONG>(0xC0000001);

// True for the statuses that say a path names nothing: not found, a file where a folder was
// named, a name no file can have, a drive without a volume in it.
bool IsAbsent(LONG status) {
  const ULONG kAbsent[] = {0xC0000034, 0xC000003A, 0xC000000F, 0xC0000103, 0xC0000033,
                           0xC000003B, 0xC0000013, 0xC00000A3, 0xC000000E};
  for (ULONG absent : kAbsent)
    if (static_cast<ULONG>(status) == absent) return true;
  return false;
}

// Opens name (chars characters; relative to root unless root is null) for reading attributes
// (and listing, where list), without following a final link unless follow, with backup intent
// and for identification only.
LONG OpenForIdentity(const RemovalCalls& nt, HANDLE root, const wchar_t* name, int chars,
                     bool follow, bool list, UniqueFile* opened) {
  return OpenNative(
      nt, root, name, chars, FILE_READ_ATTRIBUTES | SYNCHRONIZE | (list ? FILE_LIST_DIRECTORY : 0),
      (follow ? 0 : FILE_OPEN_REPARSE_POINT) | FILE_OPEN_FOR_BACKUP_INTENT, true, opened);
}

// True when the handle's entry is a link (see IsLinkTag); false where it cannot be read, which
// the identity read after it then reports.
bool HandleIsLink(const RemovalCalls& nt, HANDLE handle) {
  DWORD attributes = 0, links = 0, tag = 0;
  return QueryAttributes(nt, handle, &attributes, &links, &tag) && IsLinkTag(attributes, tag);
}

// A walk down a volume one folder at a time, never through a link: the volume-relative path of
// the folder reached (as the file system names it) and room to check each step against it.
class LinklessPath {
 public:
  LinklessPath()
      : block_(HeapAlloc(GetProcessHeap(), 0, 2 * kDeepPathChars * sizeof(wchar_t))),
        path_(static_cast<wchar_t*>(block_.get())),
        opened_(path_ + kDeepPathChars) {
    if (path_ != nullptr) path_[0] = L'\0';
  }
  int chars() const { return chars_; }
  void Cut(int chars) { path_[chars_ = chars] = L'\0'; }
  // Starts at the folder open as folder (a volume's root stands for the empty path).
  LONG Start(const RemovalCalls& nt, HANDLE folder) {
    if (path_ == nullptr) return kStatusNoMemory;
    if (!QueryHandlePath(nt, folder, path_, kDeepPathChars)) return kStatusUnsuccessful;
    chars_ = lstrlenW(path_);
    if (chars_ == 1) Cut(0);
    return 0;
  }

  // Opens name (nameChars characters, one component) in parent, the folder this path stands
  // for, without following a link, into *child, and makes this path the child's. The handle
  // must stand for this path and the name (letter case aside), or for another name of the same
  // folder (a short name): else the platform followed a link, kStatusBehindLink, as for an
  // entry that is a link itself.
  LONG Step(const RemovalCalls& nt, HANDLE parent, const wchar_t* name, int nameChars, bool list,
            UniqueFile* child) {
    if (path_ == nullptr) return kStatusNoMemory;
    LONG status = OpenForIdentity(nt, parent, name, nameChars, false, list, child);
    if (status != 0) return status;
    if (!QueryHandlePath(nt, child->get(), opened_, kDeepPathChars)) return kStatusUnsuccessful;
    const int openedChars = lstrlenW(opened_);
    int cut = openedChars;
    while (cut > 0 && opened_[cut - 1] != L'\\') --cut;
    if (cut != chars_ + 1 || CompareFileNames(opened_, chars_, path_, chars_) != 0 ||
        HandleIsLink(nt, child->get())) {
      return kStatusBehindLink;
    }
    lstrcpyW(path_, opened_);
    chars_ = openedChars;
    return 0;
  }

 private:
  UniqueHeapMem block_;
  wchar_t* path_;
  wchar_t* opened_;
  int chars_ = 0;
};

// Answers of IdentityOfPath beside 0 and a failing status.
const LONG kOnNetworkDrive = 1;  // not opened
const LONG kNoneOfThem = 2;      // opened, and none of the identities asked about

// The identity of path (a full drive path) into *identity: 0, a failing status, or
// kOnNetworkDrive. With among (count identities), an entry whose 64-bit index (the low half of
// its identifier, cheap to read where the whole identity is not) is none of theirs is
// kNoneOfThem. driveTypes caches GetDriveTypeW for the 26 letters (0: not asked yet).
LONG IdentityOfPath(const RemovalCalls& nt, const wchar_t* path, bool follow,
                    FileIdentity* identity, UINT* driveTypes, const FileIdentity* among = nullptr,
                    int count = 0) {
  wchar_t full[kFolderPathChars + 8] = L"\\??\\";
  const DWORD chars = GetFullPathNameW(path, kFolderPathChars, full + 4, nullptr);
  if (chars == 0 || chars >= static_cast<DWORD>(kFolderPathChars) || !IsPlainDrivePath(full + 4))
    return static_cast<LONG>(0xC0000033);  // no name a file can have
  const wchar_t root[] = {full[4], L':', L'\\', L'\0'};
  UINT& type = driveTypes[(full[4] | 0x20) - L'a'];
  if (type == 0) type = nt.GetDriveTypeW(root) + 1;
  if (type == DRIVE_REMOTE + 1) return kOnNetworkDrive;
  UniqueFile opened;
  // The drive's root, then, without following links, each folder below it relative to the
  // one before.
  LONG status =
      OpenForIdentity(nt, nullptr, full, follow ? lstrlenW(full) : 7, follow, false, &opened);
  LinklessPath walk;
  if (status == 0 && !follow) status = walk.Start(nt, opened.get());
  for (const wchar_t* name = full + 7; status == 0 && !follow && *name != L'\0';) {
    int length = 0;
    while (name[length] != L'\0' && name[length] != L'\\') ++length;
    UniqueFile child;
    if (length > 0) {
      status = walk.Step(nt, opened.get(), name, length, false, &child);
      opened.reset(child.release());
    }
    name += length + (name[length] == L'\\' ? 1 : 0);
  }
  if (status != 0) return status;
  LARGE_INTEGER index;
  IO_STATUS_BLOCK io;
  const FILE_INFORMATION_CLASS kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);
  if (among != nullptr &&
      NT_SUCCESS(nt.NtQueryInformationFile(opened.get(), &io, &index, sizeof(index),
                                           kFileInternalInformation))) {
    bool candidate = false;
    for (int i = 0; i < count && !candidate; ++i)
      candidate = among[i].idLow == static_cast<ULONGLONG>(index.QuadPart);
    if (!candidate) return kNoneOfThem;
  }
  return ReadIdentity(nt, opened.get(), identity) ? 0 : kStatusUnsuccessful;
}

}  // namespace

OpenedFolder::OpenedFolder(const RemovalCalls& nt, EntryHandle& folder,
                           const FolderLineage& lineage)
    : nt_(nt), folder_(folder), lineage_(lineage) {}

OpenedFolder::~OpenedFolder() = default;

// Lists each folder of the tree through its own handle, from this folder down, and keeps the
// identity of every folder reached without a link. The open handles of the way down are kept in
// a block on the heap, so that a deep tree does not exhaust the stack.
bool OpenedFolder::ReadBelow() const {
  struct Frame {
    HANDLE handle;
    int pathChars;  // of the walk's path at this folder
    FolderListing listing;
  };
  belowRead_ = true;
  UniqueHeapMem framesBlock;
  int depth = 0, frameRoom = 0;
  auto frames = [&] { return static_cast<Frame*>(framesBlock.get()); };
  auto push = [&](HANDLE handle, int pathChars) {
    frames()[depth].handle = handle;
    frames()[depth].pathChars = pathChars;
    ZeroMemory(&frames()[depth].listing, sizeof(FolderListing));
    ++depth;
  };
  LinklessPath walk;
  LONG status = kStatusNoMemory;
  for (;;) {  // once: every way out below closes the handles of the way down
    if (!GrowHeapBlock(below_, &belowRoom_, belowCount_, sizeof(FileIdentity)) ||
        !GrowHeapBlock(framesBlock, &frameRoom, depth, sizeof(Frame))) {
      break;
    }
    static_cast<FileIdentity*>(below_.get())[belowCount_++] = lineage_.self();
    UniqueFile top;
    status = OpenForIdentity(nt_, folder_.get(), L"", 0, false, true, &top);
    if (status == 0) status = walk.Start(nt_, top.get());
    if (status != 0) break;
    push(top.release(), walk.chars());
    while (depth > 0) {
      Frame& frame = frames()[depth - 1];
      wchar_t name[kEntryNameChars];
      DWORD attributes = 0;
      Change ended = Change::kDone;
      if (!ListNextEntry(nt_, frame.handle, &frame.listing, name, &attributes, &ended)) {
        if (ended != Change::kDone) {
          status = static_cast<LONG>(ended == Change::kDenied ? 0xC0000022 : 0xC0000001);
          break;
        }
        CloseHandle(frame.handle);
        --depth;
        continue;
      }
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || lstrcmpW(name, L".") == 0 ||
          lstrcmpW(name, L"..") == 0) {
        continue;
      }
      walk.Cut(frame.pathChars);
      UniqueFile child;
      status = walk.Step(nt_, frame.handle, name, lstrlenW(name), true, &child);
      if (status == kStatusBehindLink || IsAbsent(status)) continue;  // a link, or gone
      FileIdentity identity;
      if (status == 0 && !ReadIdentity(nt_, child.get(), &identity)) status = kStatusUnsuccessful;
      if (status == 0 && (!GrowHeapBlock(below_, &belowRoom_, belowCount_, sizeof(FileIdentity)) ||
                          !GrowHeapBlock(framesBlock, &frameRoom, depth, sizeof(Frame)))) {
        status = kStatusNoMemory;
      }
      if (status != 0) break;
      static_cast<FileIdentity*>(below_.get())[belowCount_++] = identity;
      push(child.release(), walk.chars());
    }
    if (depth == 0) status = 0;
    break;
  }
  while (depth > 0) CloseHandle(frames()[--depth].handle);
  belowStatus_ = status;
  return status == 0;
}

bool OpenedFolder::Is(const wchar_t* other) const {
  FileIdentity identity;
  return other != nullptr && IdentityOfPath(nt_, other, true, &identity, driveTypes_) == 0 &&
         identity == lineage_.self();
}

Holding OpenedFolder::HoldingOf(const wchar_t* path, bool followLinks, LONG* status) const {
  *status = 0;
  if (!belowRead_) ReadBelow();
  if (belowStatus_ != 0) {
    *status = belowStatus_;
    return Holding::kUnknown;
  }
  FileIdentity identity;
  const auto* below = static_cast<const FileIdentity*>(below_.get());
  const LONG opened = path != nullptr ? IdentityOfPath(nt_, path, followLinks, &identity,
                                                       driveTypes_, below, belowCount_)
                                      : kOnNetworkDrive;
  if (opened == kOnNetworkDrive || opened == kNoneOfThem || IsAbsent(opened))
    return Holding::kNotHeld;
  if (opened != 0) {
    *status = opened;
    return Holding::kUnknown;
  }
  for (int i = 0; i < belowCount_; ++i)
    if (below[i] == identity) return Holding::kHeld;
  return Holding::kNotHeld;
}

}  // namespace tw
