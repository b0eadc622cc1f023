#include "util/removal/folder_removal.h"

#include "util/base/bounded_format.h"
#include "util/base/debug_trace.h"
#include "util/removal/entry_handle.h"
#include "util/removal/folder_identity.h"
#include "util/removal/ownership.h"
#include "util/base/handles.h"
#include "util/removal/path_forms.h"
#include "util/removal/protected_folders.h"

namespace {

// A variable-length record of the token (groups, privileges) in block; null when it cannot be
// read.
const void* ReadTokenRecord(HANDLE token, TOKEN_INFORMATION_CLASS what, tw::UniqueHeapMem* block) {
  DWORD bytes = 0;
  if (token == nullptr) return nullptr;
  GetTokenInformation(token, what, nullptr, 0, &bytes);
  if (bytes == 0) return nullptr;
  block->reset(HeapAlloc(GetProcessHeap(), 0, bytes));
  if (!*block || !GetTokenInformation(token, what, block->get(), bytes, &bytes)) return nullptr;
  return block->get();
}

// The privileges a removal works with, enabled while it lasts where the process token holds
// them, and put back as they were when it ends: backup and restore (an entry opened with backup
// intent then needs no change of its security, and a saved owner can be written back) and
// take-ownership (for an entry that is closed to the running account all the same).
class PrivilegeScope {
 public:
  explicit PrivilegeScope(HANDLE token) : token_(token) {
    const wchar_t* const kNames[] = {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_TAKE_OWNERSHIP_NAME};
    Privileges wanted = {};
    for (const wchar_t* name : kNames) {
      LUID_AND_ATTRIBUTES& privilege = wanted.privileges[wanted.count];
      if (LookupPrivilegeValueW(nullptr, name, &privilege.Luid)) {
        privilege.Attributes = SE_PRIVILEGE_ENABLED;
        ++wanted.count;
      }
    }
    // A token that lacks one of them still has the others enabled: the adjustment succeeds with
    // ERROR_NOT_ALL_ASSIGNED, and the previous state lists only what it changed, which is put
    // back all the same.
    DWORD bytes = 0;
    changed_ = token_ != nullptr && wanted.count > 0 &&
               AdjustTokenPrivileges(token_, FALSE, wanted.record(), sizeof(previous_),
                                     previous_.record(), &bytes);
  }
  ~PrivilegeScope() {
    if (changed_ && previous_.count > 0)
      AdjustTokenPrivileges(token_, FALSE, previous_.record(), 0, nullptr, nullptr);
  }
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

  // True when the token has the named privilege enabled now (read from the token: a token that
  // lacks it was not given it, whatever the adjustment answered).
  bool IsEnabled(const wchar_t* name) const {
    LUID luid;
    tw::UniqueHeapMem block;
    const auto* list =
        static_cast<const TOKEN_PRIVILEGES*>(ReadTokenRecord(token_, TokenPrivileges, &block));
    if (list == nullptr || !LookupPrivilegeValueW(nullptr, name, &luid)) return false;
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
  HANDLE token_;
  bool changed_ = false;
  Privileges previous_ = {};
};

// The room of the given folder's exact spelling: "\\?\" and the bounded path.
const int kPatternChars = tw::kFolderPathChars + 8;

// One level of the walk: the folder's path (for traces), the path its handle stands for (to check
// every entry opened in it), its listing and the entry it is at. Only the folder given is bounded
// (kFolderPathChars): what lies in it is reached through its folders' handles at any depth. Kept on
// the heap, so that a deep tree does not exhaust the stack.
struct Level {
  wchar_t path[tw::kDeepPathChars];
  wchar_t handlePath[tw::kDeepPathChars];
  wchar_t pattern[kPatternChars];  // the given folder's exact spelling
  tw::FolderListing listing;
  wchar_t name[tw::kEntryNameChars];
  DWORD listedAttributes;
};

class LevelBlock {
 public:
  LevelBlock() : block_(HeapAlloc(GetProcessHeap(), 0, sizeof(Level))) {}
  Level* get() const { return static_cast<Level*>(block_.get()); }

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
  explicit TreeRemoval(const tw::NtFileCalls& nt) : nt_(nt), privileges_(OpenToken(&token_)) {
    user_ = tw::ReadTokenUser(token_.get(), &userRecord_);
    if (user_ != nullptr) acl_ = tw::BuildSingleEntryAcl(user_, GENERIC_ALL, &aclBlock_);
    restoreEnabled_ = privileges_.IsEnabled(SE_RESTORE_NAME);
    groups_ =
        static_cast<const TOKEN_GROUPS*>(ReadTokenRecord(token_.get(), TokenGroups, &groupsBlock_));
  }

  // Empties and removes the folder open as folder, listed under level->path. A top folder that
  // cannot be listed is left as it is.
  void RemoveTop(Level* level, tw::EntryHandle& folder) {
    deletesAtOnce_ = folder.CanDeleteAtOnce();
    RemoveTree(level, folder, true);
  }

 private:
  enum class Listing { kDone, kDenied, kFailed };

  static HANDLE OpenToken(tw::UniqueKernelHandle* token) {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ | TOKEN_ADJUST_PRIVILEGES, token->put()))
      return nullptr;
    return token->get();
  }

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
      return WithAccessTaken(folder, level->path, [&] {
        return RemoveEntries(level, folder) == Listing::kDone &&
               DeleteEntry(folder) == tw::Change::kDone;
      });
    }
    return listing == Listing::kDone && DeleteWithAccess(folder, level->path);
  }

  void RemoveEntry(const Level* level, const tw::EntryHandle& folder) {
    LevelBlock block;
    Level* inner = block.get();
    if (inner == nullptr) return;
    // Past the longest name the system takes, its handle's path could not be checked either:
    // left alone, never acted upon under a cut path.
    if (!FormatPath(inner->path, tw::kDeepPathChars, L"%s\\%s", level->path, level->name)) return;
    tw::EntryHandle entry(nt_);
    const bool listedAsFolder = (level->listedAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!entry.OpenChild(folder, level->handlePath, level->name, listedAsFolder, inner->handlePath,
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
    if (!entry.IsFolder())
      DeleteWithAccess(entry, inner->path);
    else if (entry.ReduceToListing())
      RemoveTree(inner, entry, false);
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

  const tw::NtFileCalls& nt_;
  tw::UniqueKernelHandle token_;
  PrivilegeScope privileges_;
  tw::TokenUserRecord userRecord_;
  PSID user_ = nullptr;
  tw::UniqueHeapMem aclBlock_;
  ACL* acl_ = nullptr;
  bool restoreEnabled_ = false;
  tw::UniqueHeapMem groupsBlock_;
  const TOKEN_GROUPS* groups_ = nullptr;
  bool deletesAtOnce_ = false;  // the platform deletes at once and read-only entries as they are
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
Opening OpenCheckedFolder(const wchar_t* folder, const tw::NtFileCalls& nt, Level* top,
                          tw::EntryHandle& root, tw::FolderLineage& lineage, bool trace) {
  // Only a plain drive path is acted upon, and only when its spelling is not protected.
  // Every entry is opened relative to its folder's handle: without that, nothing is changed.
  if (folder == nullptr || lstrlenW(folder) <= 3 || !tw::NormaliseFolderPath(folder, top->path) ||
      tw::IsProtectedFolder(top->path) || !nt.usable()) {
    if (trace) TraceRefusal(folder);
    return Opening::kRefused;
  }
  if (!root.OpenPath(top->path, top->handlePath)) return Opening::kAbsent;
  // A real folder only: a link (a shortcut's target can point anywhere) is not followed and
  // not removed; where the platform opened through a link, its listing still shows one.
  WIN32_FIND_DATAW listed;
  tw::UniqueFind listing(FormatPath(top->pattern, kPatternChars, L"\\\\?\\%s", top->path)
                             ? FindFirstFileW(top->pattern, &listed)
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
  if (!lineage.Read(root.get(), top->path) || tw::IsProtectedLineage(lineage)) {
    if (trace) TraceRefusal(folder);
    return Opening::kRefused;
  }
  return Opening::kOpened;
}

// The removal behind RemoveFolder and RemoveFolderIf (approval may be null).
void RemoveCheckedFolder(const wchar_t* folder, tw::FolderApproval* approval) {
  LevelBlock block;
  Level* top = block.get();
  if (top == nullptr) return;
  const tw::NtFileCalls nt = tw::NtFileCalls::Load();
  tw::EntryHandle root(nt);
  tw::FolderLineage lineage;
  if (OpenCheckedFolder(folder, nt, top, root, lineage, true) != Opening::kOpened) return;
  if (approval != nullptr) {
    const wchar_t* why = approval->Refusal(tw::OpenedFolder(nt, root, top->handlePath, lineage));
    if (why != nullptr) {
      TraceRefusal(folder, why);
      return;
    }
  }
  TreeRemoval removal(nt);
  removal.RemoveTop(top, root);
}

}  // namespace

void RemoveFolder(const wchar_t* folder) { RemoveCheckedFolder(folder, nullptr); }

namespace tw {

void RemoveFolderIf(const wchar_t* folder, FolderApproval& approval) {
  RemoveCheckedFolder(folder, &approval);
}

void DeleteFilesIn(const wchar_t* folder, const wchar_t* const names[], int count) {
  LevelBlock block;
  Level* top = block.get();
  if (top == nullptr) return;
  const NtFileCalls nt = NtFileCalls::Load();
  EntryHandle root(nt);
  FolderLineage lineage;
  if (OpenCheckedFolder(folder, nt, top, root, lineage, false) != Opening::kOpened) return;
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
  wchar_t handlePath[kHandlePathChars];
  EntryHandle file(nt_);
  return file.OpenChild(folder_, handlePath_, name, false, handlePath) && !file.IsFolder() &&
         !file.IsLink() && file.links() == 1;
}

OpenedFolder::Place OpenedFolder::PlaceOf(const wchar_t* other) const {
  wchar_t normalised[kFolderPathChars];
  FolderLineage otherLine;
  if (other != nullptr && NormaliseFolderPath(other, normalised) &&
      otherLine.ReadPath(normalised)) {
    if (otherLine.self() == lineage_.self()) return Place::kSame;
    if (otherLine.Contains(lineage_.self())) return Place::kAbove;
    if (lineage_.Contains(otherLine.self())) return Place::kBelow;
    return Place::kApart;
  }
  // A folder that cannot be placed (a share, say) is apart only on another volume.
  FileIdentity identity;
  if (other == nullptr || !ReadPathIdentity(other, &identity)) return Place::kMissing;
  if (identity == lineage_.self()) return Place::kSame;
  return SameVolume(identity, lineage_.self()) ? Place::kUnknown : Place::kApart;
}

bool OpenedFolder::Is(const wchar_t* other) const { return PlaceOf(other) == Place::kSame; }

bool OpenedFolder::HoldsOrIs(const wchar_t* other) const {
  const Place place = PlaceOf(other);
  return place == Place::kSame || place == Place::kAbove || place == Place::kUnknown;
}

bool OpenedFolder::IsRelatedTo(const wchar_t* other) const {
  return PlaceOf(other) != Place::kApart;
}

}  // namespace tw
