// The recording hooks and the helpers the folder-removal tests share (see removal_fixture.h).
#include "tests/folder_removal/removal_fixture.h"

#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

#include "util/removal/file_calls_internal.h"

namespace removal_test {
namespace {

std::wstring SidString(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return L"<none>";
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// Native calls report failure as a negative LONG, so the cast keeps the sign that checks such as
// "result < 0" depend on.
const LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
// These are the native interface's class numbers, not those of GetFileInformationByHandleEx, where
// 4 is the disposition class instead of the basic one. Only the native set and query calls may be
// given them.
const int kFileBasicInformation = 4;
const int kFileAttributeTagInformation = 35;
const int kFileDispositionInformation = 13;
const int kFileDispositionInformationEx = 64;
const ULONG kDispositionDelete = 0x1;
const ULONG kDispositionIgnoreReadOnly = 0x10;

// Both logs belong to the live CallLog and are null without one. The hooks use them unchecked, and
// the destructor clears them instead of restoring earlier ones, so only one CallLog may exist at a
// time.
std::vector<Call>* g_calls = nullptr;
std::vector<Open>* g_openLog = nullptr;
CallMode g_mode = CallMode::kPassThrough;
Opens g_opens = Opens::kRelative;
decltype(&SetFileAttributesW) g_setAttributes = nullptr;
decltype(&SetFileSecurityW) g_setSecurity = nullptr;
decltype(&SetKernelObjectSecurity) g_setObjectSecurity = nullptr;
decltype(&DeleteFileW) g_deleteFile = nullptr;
decltype(&RemoveDirectoryW) g_removeDirectory = nullptr;
decltype(&CreateFileW) g_createFile = nullptr;
tw::NtFileCalls::CreateFn g_ntCreate = nullptr;
tw::NtFileCalls::InformationFn g_ntSetInformation = nullptr;
tw::NtFileCalls::InformationFn g_ntQueryInformation = nullptr;
tw::NtFileCalls::ListFn g_ntList = nullptr;
// Numbers the security writes: the owner and access-list records of one write share a number, so a
// combined write can be told from two separate ones. It is not reset between logs, so numbers are
// compared with each other, not with fixed values.
int g_securityWrites = 0;

bool HasClosedName(const std::wstring& path) {
  if (g_closedPrefix == nullptr) return false;
  const size_t name = path.rfind(L'\\');
  return name != std::wstring::npos &&
         path.compare(name + 1, lstrlenW(g_closedPrefix), g_closedPrefix) == 0;
}
// A path not seen before reads as false in the map, so an entry with a closed name stays closed
// until RecordSecurity notes that this user became its owner.
bool IsClosed(const std::wstring& path) { return HasClosedName(path) && !g_ownedByUs[path]; }

// The path an open handle stands for, as the file system resolves it (links followed).
// Wine answers the final path only up to MAX_PATH; longer ones come from the volume-relative
// name (the tests' trees all lie on C:).
std::wstring HandlePath(HANDLE handle) {
  wchar_t path[2048] = {};
  // The four-character prefix is dropped so that recorded paths compare equal to the plain ones
  // the tests build.
  if (GetFinalPathNameByHandleW(handle, path, 2048, VOLUME_NAME_DOS) != 0)
    return wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path;
  // FILE_NAME_INFO declares room for one character only; the byte array extends it by 4,096 bytes,
  // or 2,048 characters, for the name that follows the length.
  union {
    FILE_NAME_INFO info;
    BYTE bytes[sizeof(FILE_NAME_INFO) + 4096];
  } name;
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof(name))) return L"<unknown>";
  // The length is in bytes and the name has no terminator, so 40 bytes are read as 20 characters.
  // The name starts with a backslash, so the drive letter and colon complete it.
  return L"C:" + std::wstring(name.info.FileName, name.info.FileNameLength / sizeof(wchar_t));
}

// A path as the product may spell it for the platform ("\\?\C:\..."), without the prefix.
std::wstring Plain(const std::wstring& path) {
  // "\\?\C:\t\a" becomes "C:\t\a"; a path without the prefix, or shorter than it, comes back as it
  // is.
  return path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
}

// A failed query counts as "not a folder", so such an entry's deletion is recorded as "delete",
// not "rmdir".
bool HandleIsFolder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info = {};
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Turns a descriptor into log records before the write is tried, so refused writes are logged too.
// When both parts are present the owner record comes first and the access list second;
// ReadSecurity and RecordSetObjectSecurity rely on that order.
void RecordSecurity(const std::wstring& path, SECURITY_INFORMATION info,
                    PSECURITY_DESCRIPTOR descriptor) {
  const int call = ++g_securityWrites;
  if (info & OWNER_SECURITY_INFORMATION) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    g_calls->push_back({"owner", path, SidString(owner), call});
    // Ownership is noted only when writes pass through; in the other modes the write takes no
    // effect, and a closed entry must stay closed. Writing another owner closes it again.
    if (g_mode == CallMode::kPassThrough) g_ownedByUs[path] = SidString(owner) == TokenUserSid();
  }
  if (info & DACL_SECURITY_INFORMATION) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
    // "<absent>" marks a descriptor with no access list at all. A list that is present but null or
    // has no entries gives an empty text.
    std::wstring detail = present ? L"" : L"<absent>";
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
      // Allow and deny entries share this layout, with the mask and then the identifier after the
      // header, so one type reads both. Full file access for the local system account is written
      // as "0 001f01ff S-1-5-18 flags 0;".
      ACCESS_ALLOWED_ACE* ace = nullptr;
      if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) continue;
      wchar_t mask[16];
      swprintf(mask, 16, L"%08lx", ace->Mask);
      detail += std::to_wstring(ace->Header.AceType) + L" " + mask + L" " +
                SidString(&ace->SidStart) + L" flags " + std::to_wstring(ace->Header.AceFlags) +
                L";";
    }
    g_calls->push_back({"dacl", path, detail, call});
  }
}

// False when the mode makes a security write fail (last error set).
bool SecurityWritePasses() {
  if (g_mode == CallMode::kBlockChanges) return false;
  // This mode fails security writes alone: attribute changes and deletions still go through, which
  // shows how the removal carries on after being denied.
  if (g_mode == CallMode::kFailSecurity) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// The removal is expected to work through handles; the calls that take a path are hooked as well,
// so that a change made by name appears in the same log.
BOOL WINAPI RecordSetAttributes(LPCWSTR path, DWORD attributes) {
  g_calls->push_back({"attr", path, std::to_wstring(attributes)});
  if (g_mode == CallMode::kBlockChanges) return FALSE;
  return g_setAttributes(path, attributes);
}

BOOL WINAPI RecordSetSecurity(LPCWSTR path, SECURITY_INFORMATION info,
                              PSECURITY_DESCRIPTOR descriptor) {
  RecordSecurity(path, info, descriptor);
  return SecurityWritePasses() && g_setSecurity(path, info, descriptor);
}

BOOL WINAPI RecordSetObjectSecurity(HANDLE handle, SECURITY_INFORMATION info,
                                    PSECURITY_DESCRIPTOR descriptor) {
  // The log is keyed by path, so the handle is resolved first. A handle that was opened through a
  // link gives the link's target, which is how a change outside the tree would show up.
  const std::wstring path = HandlePath(handle);
  RecordSecurity(path, info, descriptor);
  // Wine turns a written access list into Unix modes, and so into the read-only attribute,
  // which Windows keeps apart: a closed entry's security is kept by the simulation alone.
  if (HasClosedName(path)) {
    // Zero refuses the write, a positive count is used up one write at a time, and a negative one
    // sets no limit. With 2, the first two writes get past this check and the third is denied.
    if (g_closedWritesLeft == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (g_closedWritesLeft > 0) --g_closedWritesLeft;
    const std::wstring name = path.substr(path.rfind(L'\\') + 1);
    // This is the exact text RecordSecurity produces for a list with one allow entry giving this
    // user GENERIC_ALL (0x10000000) without inheritance flags. A change to the record format must
    // be made here too, or the comparison below stops matching.
    const std::wstring takeover = L"0 10000000 " + TokenUserSid() + L" flags 0;";
    // The access-list bit is tested first because only then is the last record this write's list.
    // Names with the refusing prefix reject just the takeover list; any other list is accepted.
    if ((info & DACL_SECURITY_INFORMATION) &&
        name.compare(0, lstrlenW(kRefusesListPrefix), kRefusesListPrefix) == 0 &&
        g_calls->back().detail == takeover) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Success is reported without touching the real entry; what was written is found only in the
    // log and in g_ownedByUs.
    return SecurityWritePasses();
  }
  return SecurityWritePasses() && g_setObjectSecurity(handle, info, descriptor);
}

// FileDispositionInformationEx with flags, as a platform that has it answers (see
// g_dispositionEx).
LONG DispositionEx(HANDLE handle, void* status, ULONG flags) {
  // Imitates the extended deletion with the plain one, which refuses read-only files: the
  // attribute is cleared, the entry marked for deletion, and the attribute put back. The last step
  // matters for hard links, since the names share one attribute and the outside name must keep it.
  BY_HANDLE_FILE_INFORMATION info = {};
  GetFileInformationByHandle(handle, &info);
  const bool readOnly =
      (flags & kDispositionIgnoreReadOnly) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  HANDLE attributes = INVALID_HANDLE_VALUE;
  FILE_BASIC_INFO basic = {};
  IO_STATUS_BLOCK ignored;
  if (readOnly) {
    // A second handle brings its own attribute rights, whatever the first was opened with. It has
    // to be opened before the deletion is marked, because a file pending deletion cannot be opened
    // again. The prefix admits long paths, and calling the original directly keeps this open out
    // of the log.
    attributes = g_createFile(
        (L"\\\\?\\" + HandlePath(handle)).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    basic.FileAttributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    // Zero attributes mean "leave unchanged" to this call, so a file that is only read-only (0x1
    // with 0x1 removed gives 0) needs FILE_ATTRIBUTE_NORMAL for the bit to go. The zeroed times
    // are likewise left as they are.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    g_ntSetInformation(attributes, &ignored, &basic, sizeof(basic), kFileBasicInformation);
  }
  // This only marks the entry; the name goes when its handles are closed, so the attribute can
  // still be written back afterwards.
  FILE_DISPOSITION_INFO disposition = {TRUE};
  const LONG result = g_ntSetInformation(handle, status, &disposition, sizeof(disposition),
                                         kFileDispositionInformation);
  if (readOnly) {
    // Restored whether or not the deletion was accepted, so a refused entry is unchanged too.
    basic.FileAttributes = info.dwFileAttributes;
    g_ntSetInformation(attributes, &ignored, &basic, sizeof(basic), kFileBasicInformation);
    CloseHandle(attributes);
  }
  return result;
}

// Records attribute changes and deletions made through handles, then blocks or forwards them. The
// record comes before the outcome, so a refused change is still in the log; in the blocking mode
// even classes that are not recorded are refused.
LONG WINAPI RecordNtSetInformation(HANDLE handle, void* status, void* data, ULONG bytes,
                                   int infoClass) {
  if (infoClass == kFileDispositionInformationEx) {
    // Where the platform lacks it (Wine), the call changes nothing and is not recorded.
    if (!g_dispositionEx) return g_ntSetInformation(handle, status, data, bytes, infoClass);
    // Without the delete flag the call only asks: answered, nothing changed.
    if (!(*static_cast<ULONG*>(data) & kDispositionDelete)) return 0;
    // The flags become the record's detail: delete together with ignore-read-only (0x1 and 0x10)
    // reads "flags 00000011". A plain deletion has an empty detail, so the two kinds can be told
    // apart.
    wchar_t flags[24];
    swprintf(flags, 24, L"flags %08lx", *static_cast<ULONG*>(data));
    g_calls->push_back({HandleIsFolder(handle) ? "rmdir" : "delete", HandlePath(handle), flags});
    if (g_mode == CallMode::kBlockChanges) return kStatusAccessDenied;
    return DispositionEx(handle, status, *static_cast<ULONG*>(data));
  }
  if (infoClass == kFileBasicInformation) {
    const ULONG attributes = static_cast<FILE_BASIC_INFO*>(data)->FileAttributes;
    g_calls->push_back({"attr", HandlePath(handle), std::to_wstring(attributes)});
    const std::wstring path = HandlePath(handle);
    // Remembers the read-only state last written on the folder with this name, for
    // ReparseQueryInformation to report later. A blocked write changes nothing, so it is not
    // remembered.
    if (g_readOnlyFolderName != nullptr && g_mode != CallMode::kBlockChanges &&
        path.substr(path.rfind(L'\\') + 1) == g_readOnlyFolderName)
      g_readOnlyFolderSet = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  } else if (infoClass == kFileDispositionInformation) {
    g_calls->push_back({HandleIsFolder(handle) ? "rmdir" : "delete", HandlePath(handle), L""});
  }
  if (g_mode == CallMode::kBlockChanges) return kStatusAccessDenied;
  return g_ntSetInformation(handle, status, data, bytes, infoClass);
}

BOOL WINAPI RecordDeleteFile(LPCWSTR path) {
  g_calls->push_back({"delete", path, L""});
  if (g_mode == CallMode::kBlockChanges) return FALSE;
  return g_deleteFile(path);
}

BOOL WINAPI RecordRemoveDirectory(LPCWSTR path) {
  g_calls->push_back({"rmdir", path, L""});
  if (g_mode == CallMode::kBlockChanges) return FALSE;
  return g_removeDirectory(path);
}

// A folder's listing, read through its handle: recorded as "find" when it starts.
LONG WINAPI RecordNtList(HANDLE handle, HANDLE event, void* routine, void* context, void* status,
                         void* buffer, ULONG bytes, int infoClass, BOOLEAN single, void* mask,
                         BOOLEAN restart) {
  const std::wstring folder = HandlePath(handle);
  // One listing takes several calls, and the first asks for a restart; recording only that one
  // gives a single "find" per listing. A refused listing returns before the test's callback runs,
  // so nothing is swapped around it.
  if (restart) {
    g_calls->push_back({"find", folder, L""});
    if (g_mode == CallMode::kFailSearch || IsClosed(folder)) return kStatusAccessDenied;
    if (g_aroundListing != nullptr) g_aroundListing(folder, true);
  }
  const LONG result = g_ntList(handle, event, routine, context, status, buffer, bytes, infoClass,
                               single, mask, restart);
  // The second callback comes after the first batch of names has been read but before the removal
  // can act on it, the moment at which a listed folder can be exchanged for a link.
  if (restart && g_aroundListing != nullptr) g_aroundListing(folder, false);
  return result;
}

HANDLE WINAPI RecordCreateFile(LPCWSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                               HANDLE templateFile) {
  const std::wstring plain = Plain(path);
  // The open is logged before it can be refused, so the log shows attempts as well as successes.
  g_openLog->push_back({plain, flags, false});
  // A closed entry refuses only opens that ask for one of the kClosedAccess rights; an open asking
  // for none of them goes through to the real call.
  if ((access & kClosedAccess) && IsClosed(plain)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return g_createFile(path, access, share, attributes, disposition, flags, templateFile);
}

LONG WINAPI RecordNtCreate(HANDLE* handle, ACCESS_MASK access, void* attributes, void* status,
                           LARGE_INTEGER* size, ULONG fileAttributes, ULONG share,
                           ULONG disposition, ULONG options, void* extended, ULONG extendedBytes) {
  const OBJECT_ATTRIBUTES* object = static_cast<const OBJECT_ATTRIBUTES*>(attributes);
  std::wstring path(object->ObjectName->Buffer, object->ObjectName->Length / sizeof(wchar_t));
  if (object->RootDirectory != nullptr)
    path = HandlePath(object->RootDirectory) + (path.empty() ? L"" : L"\\" + path);
  const auto* quality =
      static_cast<const SECURITY_QUALITY_OF_SERVICE*>(object->SecurityQualityOfService);
  g_openLog->push_back(
      {path, options, true,
       quality != nullptr && quality->ImpersonationLevel == SecurityIdentification});
  if ((access & kClosedAccess) && IsClosed(path)) return kStatusAccessDenied;
  return g_ntCreate(handle, access, attributes, status, size, fileAttributes, share, disposition,
                    options, extended, extendedBytes);
}

// Asks the real system first and changes only successful answers of two classes. Entries are
// matched by their last component alone, so a name in g_reparseTags applies in whichever folder it
// is found.
LONG WINAPI ReparseQueryInformation(HANDLE handle, void* status, void* data, ULONG bytes,
                                    int infoClass) {
  const LONG result = g_ntQueryInformation(handle, status, data, bytes, infoClass);
  if (result < 0 ||
      (infoClass != kFileBasicInformation && infoClass != kFileAttributeTagInformation))
    return result;
  const std::wstring path = HandlePath(handle);
  const std::wstring name = path.substr(path.rfind(L'\\') + 1);
  const auto reparse = g_reparseTags.find(name);
  if (infoClass == kFileAttributeTagInformation) {
    // Attribute and tag are set together, as a real reparse point reports them. A tag of 0 still
    // sets the attribute, which is how the unreadable tag is simulated.
    if (reparse != g_reparseTags.end()) {
      static_cast<FILE_ATTRIBUTE_TAG_INFO*>(data)->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      static_cast<FILE_ATTRIBUTE_TAG_INFO*>(data)->ReparseTag = reparse->second;
    }
    return result;
  }
  if (reparse != g_reparseTags.end())
    static_cast<FILE_BASIC_INFO*>(data)->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  // The bit is only ever added: a folder that is read-only on disk stays so in the answer even
  // when g_readOnlyFolderSet is false.
  if (g_readOnlyFolderName != nullptr && name == g_readOnlyFolderName && g_readOnlyFolderSet)
    static_cast<FILE_BASIC_INFO*>(data)->FileAttributes |= FILE_ATTRIBUTE_READONLY;
  return result;
}

// The security a closed entry of g_savedOwners reports through its handle: its real access
// list, with that owner.
decltype(&GetKernelObjectSecurity) g_getObjectSecurity = nullptr;
// Reads the real descriptor, combines its access list with the saved owner, and writes the result
// in self-relative form, the form the real call returns. Entries without a saved owner or a closed
// name get the real answer.
BOOL WINAPI ReportSavedOwner(HANDLE handle, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR out,
                             DWORD bytes, LPDWORD needed) {
  const std::wstring path = HandlePath(handle);
  const auto owner = g_savedOwners.find(path.substr(path.rfind(L'\\') + 1));
  if (owner == g_savedOwners.end() || !HasClosedName(path))
    return g_getObjectSecurity(handle, info, out, bytes, needed);
  // The real descriptor goes into a buffer of its own, so a caller that passes a small one to
  // learn the size is told the size of the descriptor with the substituted owner.
  std::vector<BYTE> real(8192);
  DWORD got = 0;
  if (!g_getObjectSecurity(handle, info, real.data(), static_cast<DWORD>(real.size()), &got))
    return FALSE;
  SECURITY_DESCRIPTOR reported;
  InitializeSecurityDescriptor(&reported, SECURITY_DESCRIPTOR_REVISION);
  PSID sid = nullptr;
  ConvertStringSidToSidW(owner->second.c_str(), &sid);
  SetSecurityDescriptorOwner(&reported, sid, FALSE);
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  // The list is not copied: it points into the real descriptor's buffer, which must live until the
  // self-relative copy is made.
  GetSecurityDescriptorDacl(real.data(), &present, &acl, &defaulted);
  SetSecurityDescriptorDacl(&reported, present, acl, defaulted);
  // In goes the caller's capacity; when that is too small the call fails and the needed size comes
  // out, to be handed on through "needed".
  DWORD size = bytes;
  const BOOL made = MakeSelfRelativeSD(&reported, out, &size);
  // Taken before LocalFree can overwrite it, because a caller asking for the size looks for the
  // insufficient-buffer error.
  const DWORD error = GetLastError();
  *needed = size;
  LocalFree(sid);
  SetLastError(error);
  return made;
}

// The table of native file calls handed to the removal (see file_calls_internal.h), over the
// one in use (the system's, or a test's own substitute): its changes through handles are
// recorded by a recording NtSetInformationFile, a run without relative opens has no
// NtCreateFile, and the NtQueryInformationFile above answers for the entries of g_reparseTags
// and g_readOnlyFolderName (passing every other query through).
tw::NtFileCalls RecordingFileCalls(Opens opens) {
  // The functions in use are kept for forwarding before the recording ones replace them in a copy
  // of the table; entries not replaced keep going where they went.
  const tw::NtFileCalls system = tw::NtFileCalls::Load();
  g_ntCreate = system.create;
  g_ntQueryInformation = system.query;
  g_ntSetInformation = system.set;
  g_ntList = system.list;
  tw::NtFileCalls calls = system;
  // A null create function is how the removal learns that relative opens are unavailable.
  calls.create = opens == Opens::kNone ? nullptr : &RecordNtCreate;
  calls.query = &ReparseQueryInformation;
  calls.set = &RecordNtSetInformation;
  calls.list = &RecordNtList;
  return calls;
}

// AdjustTokenPrivileges as a token without the restore privilege answers (see
// TokenWithoutRestore).
decltype(&AdjustTokenPrivileges) g_adjustPrivileges = nullptr;
// Takes the restore privilege out of the request, passes on the rest and answers as the system
// does for a privilege the token does not hold. Disabling everything needs no such change and is
// forwarded whole.
BOOL WINAPI AdjustWithoutRestore(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES wanted,
                                 DWORD previousBytes, PTOKEN_PRIVILEGES previous,
                                 PDWORD returnedBytes) {
  LUID restore = {};
  LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &restore);
  if (disableAll || wanted == nullptr)
    return g_adjustPrivileges(token, disableAll, wanted, previousBytes, previous, returnedBytes);
  // The structure already has room for one entry, so this is enough even when none is left out.
  // The zeroed bytes start the new count at 0, and the loop raises it for each privilege kept.
  std::vector<BYTE> copy(sizeof(TOKEN_PRIVILEGES) +
                         wanted->PrivilegeCount * sizeof(LUID_AND_ATTRIBUTES));
  auto* held = reinterpret_cast<TOKEN_PRIVILEGES*>(copy.data());
  bool lacking = false;
  for (DWORD i = 0; i < wanted->PrivilegeCount; ++i) {
    const LUID& luid = wanted->Privileges[i].Luid;
    if (luid.LowPart == restore.LowPart && luid.HighPart == restore.HighPart)
      lacking = true;
    else
      held->Privileges[held->PrivilegeCount++] = wanted->Privileges[i];
  }
  if (!g_adjustPrivileges(token, FALSE, held, previousBytes, previous, returnedBytes)) return FALSE;
  // The system reports a missing privilege as success with this error set. A request for backup
  // and restore thus enables backup, returns TRUE and leaves ERROR_NOT_ALL_ASSIGNED for a caller
  // that checks.
  SetLastError(lacking ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

std::map<std::wstring, DWORD> g_reparseTags;
const wchar_t* g_readOnlyFolderName = nullptr;
bool g_readOnlyFolderSet = false;
bool g_dispositionEx = false;
const wchar_t* g_closedPrefix = nullptr;
// Keyed by full path, unlike g_reparseTags and g_savedOwners, which use the last component.
std::map<std::wstring, bool> g_ownedByUs;
std::map<std::wstring, std::wstring> g_savedOwners;
int g_closedWritesLeft = -1;
void (*g_aroundListing)(const std::wstring& folder, bool before) = nullptr;

// This process's token user record (TokenUser), in a buffer the identifier points into.
std::vector<BYTE> TokenUserRecord() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<BYTE> buffer(4096);
  DWORD got = 0;
  GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &got);
  CloseHandle(token);
  // The identifier's pointer leads into this vector's own storage. Returning it by move keeps that
  // storage; a copy's pointer would still lead into the original.
  return buffer;
}

std::wstring TokenUserSid() {
  // The record needs a name of its own here: the identifier is valid only while the buffer lives.
  std::vector<BYTE> record = TokenUserRecord();
  return SidString(reinterpret_cast<TOKEN_USER*>(record.data())->User.Sid);
}

std::wstring TokenUserAccount() {
  std::vector<BYTE> record = TokenUserRecord();
  wchar_t name[256], domain[256];
  DWORD nameChars = 256, domainChars = 256;
  SID_NAME_USE use;
  LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(record.data())->User.Sid, name,
                    &nameChars, domain, &domainChars, &use);
  return std::wstring(domain) + L"\\" + name;
}

// Privileges the token holds but has not enabled are left out, so comparing two results shows what
// the removal switched on or failed to switch off.
std::vector<std::wstring> EnabledPrivileges() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<BYTE> buffer(8192);
  DWORD got = 0;
  GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()),
                      &got);
  CloseHandle(token);
  std::vector<std::wstring> out;
  auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    if (!(list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED)) continue;
    wchar_t name[128];
    // Set anew for each privilege, because the lookup replaces the capacity with the length of the
    // name it found.
    DWORD chars = 128;
    if (LookupPrivilegeNameW(nullptr, &list->Privileges[i].Luid, name, &chars)) out.push_back(name);
  }
  return out;
}

bool Contains(const std::vector<std::wstring>& list, const std::wstring& item) {
  for (const std::wstring& entry : list)
    if (entry == item) return true;
  return false;
}

bool IsReadOnly(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A missing entry gives INVALID_FILE_ATTRIBUTES, which has every bit set and would pass for
  // read-only without the first test.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

DWORD ListedAttributes(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  FindClose(find);
  return data.dwFileAttributes;
}

// Tries the ordinary removal first and turns to the Unix rm only for what is still listed, such as
// links or names the Windows calls cannot remove. rm deletes a link without following it, so its
// target stays.
void RemoveScratch(const std::wstring& path) {
  tw_test::RemoveTree(path);
  if (ListedAttributes(path) == INVALID_FILE_ATTRIBUTES) return;
  tw_test::StartUnix(L"/bin/rm", L"-rf \"" + tw_test::UnixPath(path) + L"\"");
  // The command is only started above, so the entry's disappearance is what shows that it has
  // finished.
  EXPECT_TRUE(tw_test::WaitFor([&] { return ListedAttributes(path) == INVALID_FILE_ATTRIBUTES; }))
      << "could not remove " << Narrow(path);
}

// The hooks are installed by the member initialisers, and the body then fills in the originals and
// the logs they use. No hooked function may be called between the two.
CallLog::CallLog(CallMode mode, Opens opens)
    : attributes_("KERNEL32.dll", "SetFileAttributesW",
                  reinterpret_cast<void*>(&RecordSetAttributes)),
      security_("ADVAPI32.dll", "SetFileSecurityW", reinterpret_cast<void*>(&RecordSetSecurity)),
      objectSecurity_("ADVAPI32.dll", "SetKernelObjectSecurity",
                      reinterpret_cast<void*>(&RecordSetObjectSecurity)),
      deleteFile_("KERNEL32.dll", "DeleteFileW", reinterpret_cast<void*>(&RecordDeleteFile)),
      removeDirectory_("KERNEL32.dll", "RemoveDirectoryW",
                       reinterpret_cast<void*>(&RecordRemoveDirectory)),
      createFile_("KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(&RecordCreateFile)),
      objectSecurityRead_("ADVAPI32.dll", "GetKernelObjectSecurity",
                          reinterpret_cast<void*>(&ReportSavedOwner)) {
  EXPECT_TRUE(attributes_.installed() && security_.installed() && objectSecurity_.installed() &&
              deleteFile_.installed() && removeDirectory_.installed() && createFile_.installed() &&
              objectSecurityRead_.installed());
  g_getObjectSecurity = objectSecurityRead_.original<decltype(g_getObjectSecurity)>();
  g_createFile = createFile_.original<decltype(g_createFile)>();
  g_setAttributes = attributes_.original<decltype(g_setAttributes)>();
  g_setSecurity = security_.original<decltype(g_setSecurity)>();
  g_setObjectSecurity = objectSecurity_.original<decltype(g_setObjectSecurity)>();
  g_deleteFile = deleteFile_.original<decltype(g_deleteFile)>();
  g_removeDirectory = removeDirectory_.original<decltype(g_removeDirectory)>();
  g_mode = mode;
  g_opens = opens;
  g_calls = &calls_;
  g_openLog = &opens_;
  // The table is built from the one in use before replacing it, so the recorders forward to the
  // earlier functions and not to themselves. It is a member because the removal keeps using it by
  // pointer for as long as the log lives.
  fileCalls_ = RecordingFileCalls(opens);
  previousCalls_ = tw::internal::UseFileCalls(&fileCalls_);
}

CallLog::~CallLog() {
  // The earlier table goes back first, so native calls no longer reach the recorders once the logs
  // are null.
  tw::internal::UseFileCalls(previousCalls_);
  g_calls = nullptr;
  g_openLog = nullptr;
  g_mode = CallMode::kPassThrough;
  g_opens = Opens::kRelative;
}

// Gives the operations in the order they were made, refused ones included. Listings are left out
// because they change nothing; the path must match exactly.
std::vector<std::string> CallLog::OpsOn(const std::wstring& path) const {
  std::vector<std::string> out;
  for (const Call& call : calls_)
    if (call.path == path && call.op != "find") out.push_back(call.op);
  return out;
}

std::vector<Call> CallLog::ChangesAtOrBelow(const std::wstring& path) const {
  std::vector<Call> out;
  for (const Call& call : calls_) {
    if (call.op == "find") continue;
    // The added backslash keeps siblings apart: for C:\t\sub, C:\t\sub\a.txt counts and
    // C:\t\sub_moved does not.
    if (call.path == path || call.path.compare(0, path.size() + 1, path + L"\\") == 0)
      out.push_back(call);
  }
  return out;
}

std::string CallLog::Dump() const {
  std::string out;
  for (const Call& call : calls_)
    out += call.op + " " + Narrow(call.path) + " " + Narrow(call.detail) + "\n";
  return out;
}

PrivilegeSnapshot::PrivilegeSnapshot() {
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES | TOKEN_DUPLICATE,
                   &token_);
  saved_.resize(8192);
  DWORD got = 0;
  GetTokenInformation(token_, TokenPrivileges, saved_.data(), static_cast<DWORD>(saved_.size()),
                      &got);
  auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(saved_.data());
  for (DWORD i = 0; i < list->PrivilegeCount; ++i)
    list->Privileges[i].Attributes &= SE_PRIVILEGE_ENABLED;
}

// Each privilege returns to its own earlier state, so those the test enabled are disabled and
// those it disabled are enabled again.
PrivilegeSnapshot::~PrivilegeSnapshot() {
  AdjustTokenPrivileges(token_, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(saved_.data()), 0,
                        nullptr, nullptr);
  CloseHandle(token_);
}

TokenWithoutRestore::TokenWithoutRestore()
    : hook_("ADVAPI32.dll", "AdjustTokenPrivileges",
            reinterpret_cast<void*>(&AdjustWithoutRestore)) {
  EXPECT_TRUE(hook_.installed());
  g_adjustPrivileges = hook_.original<decltype(g_adjustPrivileges)>();
}

// Formats an entry's current security with RecordSecurity, so the text can be compared directly
// with WrittenSecurity's. An entry whose security cannot be read gives "<unreadable>".
std::wstring ReadSecurity(const std::wstring& path) {
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  if (!GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    return L"<unreadable>";
  }
  std::vector<Call> calls;
  std::vector<Call>* saved = g_calls;
  CallMode mode = g_mode;
  // The record goes to a local list so that reading leaves no trace in a live log; it also makes
  // this work without a CallLog, when g_calls is null.
  g_calls = &calls;
  g_mode = CallMode::kBlockChanges;  // reading only: no ownership is tracked from here
  RecordSecurity(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer.data());
  g_calls = saved;
  g_mode = mode;
  return calls[0].detail + L" | " + calls[1].detail;
}

// Combines the last owner and the last access list written on the path from index "first" on,
// whether in one write or two. An empty result means that one of them was not written or was
// recorded as an empty text.
std::wstring WrittenSecurity(const std::vector<Call>& calls, const std::wstring& path,
                             size_t first) {
  std::wstring owner, list;
  for (size_t i = first; i < calls.size(); ++i) {
    if (calls[i].path != path) continue;
    if (calls[i].op == "owner") owner = calls[i].detail;
    if (calls[i].op == "dacl") list = calls[i].detail;
  }
  return owner.empty() || list.empty() ? L"" : owner + L" | " + list;
}

std::wstring g_swapWhen;
std::wstring g_swapFolder;
std::wstring g_swapTarget;
bool g_swapped = false;
void SwapAroundListing(const std::wstring& folder, bool before) {
  // Swaps once. For a folder other than the one listed, it acts after the first read, when the
  // name is known but not yet opened; for the listed folder itself, before that read, when its
  // handle is already open.
  if (g_swapped || folder != g_swapWhen || before != (g_swapWhen == g_swapFolder)) return;
  // The link takes the folder's old name, so the move must succeed first. If either step fails,
  // g_swapped stays false and the test's assertion reports it.
  g_swapped = MoveFileW(g_swapFolder.c_str(), (g_swapFolder + L"_moved").c_str()) &&
              MakeUnixLink(g_swapTarget, g_swapFolder);
}

// Runs the query at the point where the removal asks for approval, with the folder open. The
// approval is then refused, which the trace ending in "asked" and the folder's survival confirm.
void QueryOpenedFolder(const std::wstring& root,
                       std::function<void(const tw::OpenedFolder&)> query) {
  QueryingApproval approval(std::move(query));
  tw_test::TraceCapture capture;
  tw::RemoveFolderIf(root.c_str(), approval);
  EXPECT_EQ(1, approval.asked());
  EXPECT_EQ(
      std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + root + L"\" folder: asked\n"},
      capture.lines());
  EXPECT_TRUE(FolderExists(root));
}

Attempt AttemptRemoval(const wchar_t* path) {
  // Declared first and so destroyed last: privileges changed by the attempt are put back after the
  // log and the capture have ended.
  PrivilegeSnapshot privileges;
  Attempt attempt;
  tw_test::TraceCapture capture;
  {
    // Every recorded change is refused, so folders the tests could not afford to lose can be
    // tried. The calls are copied out before the log and its hooks go at the end of this block.
    CallLog log(CallMode::kBlockChanges);
    RemoveFolder(path);
    attempt.calls = log.calls();
  }
  attempt.traces = capture.lines();
  return attempt;
}

std::wstring ShellFolder(int id) {
  wchar_t path[MAX_PATH] = {};
  // FALSE asks for the path without creating the folder; a folder the system does not have gives
  // an empty string.
  return SHGetSpecialFolderPathW(nullptr, path, id, FALSE) ? path : L"";
}

std::wstring Upper(std::wstring text) {
  CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

// The short name is read from the file system, so the path must exist; a failure gives an empty
// string.
std::wstring ShortName(const std::wstring& path) {
  wchar_t out[MAX_PATH] = {};
  return GetShortPathNameW(path.c_str(), out, MAX_PATH) ? out : L"";
}

}  // namespace removal_test
