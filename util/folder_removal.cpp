#include "util/folder_removal.h"

#include "util/bounded_format.h"
#include "util/debug_trace.h"
#include "util/entry_handle.h"
#include "util/handles.h"
#include "util/protected_folders.h"

namespace {

const DWORD kSidBytes = 4096;
const DWORD kLookupDomainChars = 1024;
const DWORD kAclOverheadBytes = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);

// The user record of a token (TokenUser), read into room for any identifier.
union TokenUserRecord {
  TOKEN_USER user;
  BYTE bytes[4096];
};

// The token's user, or null when it cannot be read.
PSID ReadTokenUser(HANDLE token, TokenUserRecord* record) {
  DWORD got = 0;
  if (token == nullptr || !GetTokenInformation(token, TokenUser, record, sizeof(*record), &got)) {
    return nullptr;
  }
  return record->user.User.Sid;
}

// An access list of one entry allowing mask to sid, in block (owned by the caller).
ACL* BuildSingleEntryAcl(PSID sid, DWORD mask, tw::UniqueHeapMem* block) {
  const DWORD aclBytes = GetLengthSid(sid) + kAclOverheadBytes;
  block->reset(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, aclBytes));
  if (!*block) return nullptr;
  ACL* acl = static_cast<ACL*>(block->get());
  if (!InitializeAcl(acl, aclBytes, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, mask, sid)) {
    return nullptr;
  }
  return acl;
}

// TakeOwnership's steps once the token is open: enable the take-ownership privilege, make user
// the owner through write, and on any failure disable every privilege of the token.
template <typename WriteOwner>
int TakeOwnershipThrough(HANDLE token, PSID user, WriteOwner write) {
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return 0;
  if (token == nullptr) return 0;
  if (SetPrivilege(token, SE_TAKE_OWNERSHIP_NAME, FALSE) && user != nullptr &&
      SetSecurityDescriptorOwner(&descriptor, user, FALSE) && write(&descriptor)) {
    return 1;  // the take-ownership privilege stays enabled
  }
  SetPrivilege(token, nullptr, TRUE);
  return 0;
}

// One level of the walk: the folder's path (for its listing) and the path its handle stands
// for (to check every entry opened in it). Kept on the heap, so that a deep tree does not
// exhaust the stack.
struct Level {
  wchar_t path[tw::kFolderPathChars];
  wchar_t handlePath[tw::kHandlePathChars];
  wchar_t pattern[tw::kFolderPathChars];
  WIN32_FIND_DATAW entry;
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

// Empties and removes a folder tree through handles. The owner given to every entry is the
// running account, which also receives the one access-list entry (full access).
class TreeRemoval {
 public:
  explicit TreeRemoval(const tw::NtFileCalls& nt) : nt_(nt) {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ | TOKEN_ADJUST_PRIVILEGES,
                          token_.put())) {
      return;
    }
    user_ = ReadTokenUser(token_.get(), &userRecord_);
    if (user_ != nullptr) acl_ = BuildSingleEntryAcl(user_, GENERIC_ALL, &aclBlock_);
  }

  // Empties and removes the folder open as folder, listed under level->path.
  void Remove(Level* level, tw::EntryHandle& folder) {
    if (!FormatPath(level->pattern, tw::kFolderPathChars, L"%s\\*.*", level->path)) return;
    tw::UniqueFind search(FindFirstFileW(level->pattern, &level->entry));
    if (!search) return;  // nothing here or of the folder itself is changed
    do {
      // The listing only names entries; each is then opened in this folder's own handle, so a
      // name that now leads elsewhere is not found or is refused.
      if (IsOwnEntryName(level->entry.cFileName)) RemoveEntry(level, folder);
    } while (FindNextFileW(search.get(), &level->entry));
    search.reset();

    if (!folder.Refresh()) return;
    Prepare(folder);
    folder.Delete();
  }

 private:
  void RemoveEntry(const Level* level, const tw::EntryHandle& folder) {
    LevelBlock block;
    Level* inner = block.get();
    if (inner == nullptr) return;
    // An entry whose path does not fit is left alone, never acted upon under a cut path.
    if (!FormatPath(inner->path, tw::kFolderPathChars, L"%s\\%s", level->path,
                    level->entry.cFileName)) {
      return;
    }
    tw::EntryHandle entry(nt_);
    const bool listedAsFolder = (level->entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!entry.OpenChild(folder, level->handlePath, level->entry.cFileName, inner->path,
                         listedAsFolder, inner->handlePath)) {
      return;
    }
    // A link (junction, symbolic link, mount point) is only unlinked: nothing reaches its
    // target. A file with more names than this one shares its data, attributes and security
    // with them: only this name goes.
    if (entry.IsLink() || (!entry.IsFolder() && entry.links() > 1)) {
      entry.Delete();
      return;
    }
    Prepare(entry);
    if (!entry.IsFolder())
      entry.Delete();
    else if (entry.ReduceToReading())
      Remove(inner, entry);
  }

  // Read-only attribute cleared, then the running account made owner and given full access.
  void Prepare(const tw::EntryHandle& entry) {
    if (entry.attributes() & FILE_ATTRIBUTE_READONLY)
      entry.SetAttributes(entry.attributes() & ~FILE_ATTRIBUTE_READONLY);
    TakeOwnershipThrough(token_.get(), user_, [&](PSECURITY_DESCRIPTOR descriptor) {
      return entry.SetSecurity(OWNER_SECURITY_INFORMATION, descriptor);
    });
    SECURITY_DESCRIPTOR descriptor;
    if (acl_ != nullptr &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl_, FALSE)) {
      entry.SetSecurity(DACL_SECURITY_INFORMATION, &descriptor);
    }
  }

  const tw::NtFileCalls& nt_;
  tw::UniqueKernelHandle token_;
  TokenUserRecord userRecord_;
  PSID user_ = nullptr;
  tw::UniqueHeapMem aclBlock_;
  ACL* acl_ = nullptr;
};

}  // namespace

void RemoveFolder(const wchar_t* folder) {
  LevelBlock block;
  Level* top = block.get();
  if (top == nullptr) return;
  // Only a plain drive path is acted upon, and only when neither its spelling nor the folder
  // the system resolves it to is protected.
  if (folder == nullptr || lstrlenW(folder) <= 3 || !tw::NormaliseFolderPath(folder, top->path) ||
      tw::IsProtectedFolder(top->path)) {
    DebugTrace(L"RemoveFolder, ignore \"%s\" folder\n", folder != nullptr ? folder : L"");
    return;
  }
  const tw::NtFileCalls nt = tw::NtFileCalls::Load();
  tw::EntryHandle root(nt);
  if (!root.OpenPath(top->path, top->handlePath)) return;
  if (tw::IsProtectedFinalPath(root.get())) {
    DebugTrace(L"RemoveFolder, ignore \"%s\" folder\n", folder);
    return;
  }
  // The folder itself may be a link (a shortcut's target can point anywhere): then only the
  // link goes. Where the platform opened through a link that its listing shows, nothing is done.
  if (root.IsLink()) {
    root.Delete();
    return;
  }
  const DWORD listed = GetFileAttributesW(top->path);
  if (listed == INVALID_FILE_ATTRIBUTES || (listed & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !root.IsFolder()) {
    return;
  }
  TreeRemoval removal(nt);
  removal.Remove(top, root);
}

int TakeOwnership(const wchar_t* path) {
  tw::UniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ | TOKEN_ADJUST_PRIVILEGES, token.put()))
    return 0;
  TokenUserRecord record;
  return TakeOwnershipThrough(
      token.get(), ReadTokenUser(token.get(), &record), [&](PSECURITY_DESCRIPTOR descriptor) {
        return SetFileSecurityW(path, OWNER_SECURITY_INFORMATION, descriptor) != FALSE;
      });
}

int GrantAccess(const wchar_t* path, const wchar_t* account, DWORD mask) {
  // An empty name would resolve to some other account (or the machine's domain): never used.
  if (account == nullptr || account[0] == L'\0') return 0;
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return 0;
  union {
    SID sid;
    BYTE bytes[kSidBytes];
  } sid;
  DWORD sidBytes = kSidBytes;
  wchar_t domain[kLookupDomainChars];
  DWORD domainChars = kLookupDomainChars;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, account, &sid, &sidBytes, domain, &domainChars, &use)) return 0;

  tw::UniqueHeapMem block;
  ACL* acl = BuildSingleEntryAcl(&sid, mask, &block);
  if (acl == nullptr || !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetFileSecurityW(path, DACL_SECURITY_INFORMATION, &descriptor)) {
    return 0;
  }
  return 1;
}

int SetPrivilege(HANDLE token, const wchar_t* privilege, int disableAll) {
  if (disableAll) {
    SetLastError(ERROR_SUCCESS);
    const BOOL adjusted = AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);
    return adjusted && GetLastError() == ERROR_SUCCESS ? 1 : 0;
  }
  LUID luid;
  if (privilege == nullptr || !LookupPrivilegeValueW(nullptr, privilege, &luid)) return 0;
  TOKEN_PRIVILEGES record;
  record.PrivilegeCount = 1;
  record.Privileges[0].Luid = luid;
  record.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  SetLastError(ERROR_SUCCESS);
  const BOOL adjusted =
      AdjustTokenPrivileges(token, FALSE, &record, sizeof(record), nullptr, nullptr);
  return adjusted && GetLastError() == ERROR_SUCCESS ? 1 : 0;
}
