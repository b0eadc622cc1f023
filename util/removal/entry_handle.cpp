#include "util/removal/entry_handle.h"

#include <winternl.h>

#include "util/base/file_names.h"
#include "util/removal/removal_calls_internal.h"

namespace tw {
namespace {

// What a deletion of an entry may need: its read-only attribute cleared, then the deletion.
const ACCESS_MASK kDeleteAccess =
    FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE | SYNCHRONIZE;
// Granted through the parent folder's listing right whatever the entry's own access list says,
// and unaffected by how others share the file.
const ACCESS_MASK kReadAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// What walking a folder needs: its attributes and its listing (read synchronously).
const ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | kReadAccess;
const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
const LONG kStatusCannotDelete = static_cast<LONG>(0xC0000121);
const LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);
const LONG kStatusNoSuchFile = static_cast<LONG>(0xC000000F);
const LONG kStatusNameTooLong = static_cast<LONG>(0xC0000106);
// What a platform without the extended disposition answers to it.
const LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
const LONG kStatusInvalidInfoClass = static_cast<LONG>(0xC0000003);
const LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
// FileDispositionInformationEx and its flags FILE_DISPOSITION_DELETE,
// FILE_DISPOSITION_POSIX_SEMANTICS and FILE_DISPOSITION_IGNORE_READONLY_ATTRIBUTE.
const FILE_INFORMATION_CLASS kFileDispositionInformationEx =
    static_cast<FILE_INFORMATION_CLASS>(64);
const ULONG kDispositionDelete = 0x1;
const ULONG kDispositionPosixSemantics = 0x2;
const ULONG kDispositionIgnoreReadOnly = 0x10;

// True for what a platform without the extended disposition answers to it.
bool IsUnsupported(LONG status) {
  return status == kStatusInvalidInfoClass || status == kStatusNotImplemented ||
         status == kStatusInvalidParameter;
}

Change FromStatus(LONG status) {
  if (NT_SUCCESS(status)) return Change::kDone;
  if (status == kStatusAccessDenied) return Change::kDenied;
  if (status == kStatusCannotDelete) return Change::kReadOnly;
  return Change::kFailed;
}

// name (characters) relative to root; an empty name opens root's own file again. On failure
// INVALID_HANDLE_VALUE, with why in failure when given.
HANDLE OpenRelative(const RemovalCalls& nt, HANDLE root, const wchar_t* name, int chars,
                    ACCESS_MASK access, Change* failure = nullptr) {
  if (failure != nullptr) *failure = Change::kFailed;
  UniqueFile opened;
  const LONG result =
      OpenNative(nt, root, name, chars, access,
                 FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, false, &opened);
  if (NT_SUCCESS(result) && opened.get() != nullptr) return opened.release();
  if (failure != nullptr) *failure = FromStatus(result);
  return INVALID_HANDLE_VALUE;
}

// path (a full plain path: the folder a removal is given) opened under its exact name, without
// following a final link.
HANDLE OpenByPath(const RemovalCalls& nt, const wchar_t* path, ACCESS_MASK access) {
  wchar_t exact[kHandlePathChars + 8];
  if (lstrlenW(path) >= kHandlePathChars) return INVALID_HANDLE_VALUE;
  lstrcpyW(exact, L"\\\\?\\");
  lstrcatW(exact, path);
  return nt.CreateFileW(exact, access, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

LONG OpenNative(const RemovalCalls& nt, HANDLE root, const wchar_t* name, int chars,
                ACCESS_MASK access, ULONG options, bool identify, UniqueFile* opened) {
  if (chars > 0x7FFF / static_cast<int>(sizeof(wchar_t))) return kStatusNameTooLong;
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name);
  text.Length = text.MaximumLength = static_cast<USHORT>(chars * sizeof(wchar_t));
  SECURITY_QUALITY_OF_SERVICE quality = {sizeof(quality), SecurityIdentification,
                                         SECURITY_STATIC_TRACKING, FALSE};
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  if (identify) object.SecurityQualityOfService = &quality;
  IO_STATUS_BLOCK status;
  HANDLE handle = nullptr;
  const LONG result =
      nt.NtCreateFile(&handle, access, &object, &status, nullptr, 0, kShareAll, FILE_OPEN,
                      options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(result)) return result;
  opened->reset(handle);
  return 0;
}

bool QueryAttributes(const RemovalCalls& nt, HANDLE handle, DWORD* attributes, DWORD* links,
                     DWORD* reparseTag) {
  FILE_BASIC_INFORMATION basic;
  FILE_STANDARD_INFORMATION standard;
  IO_STATUS_BLOCK status;
  if (!NT_SUCCESS(nt.NtQueryInformationFile(handle, &status, &basic, sizeof(basic),
                                            FileBasicInformation)) ||
      !NT_SUCCESS(nt.NtQueryInformationFile(handle, &status, &standard, sizeof(standard),
                                            FileStandardInformation)))
    return false;
  *attributes = basic.FileAttributes;
  *links = standard.NumberOfLinks;
  *reparseTag = 0;
  FILE_ATTRIBUTE_TAG_INFORMATION tag;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      NT_SUCCESS(nt.NtQueryInformationFile(handle, &status, &tag, sizeof(tag),
                                           FileAttributeTagInformation))) {
    *reparseTag = tag.ReparseTag;
  }
  return true;
}

bool IsLinkTag(DWORD attributes, DWORD reparseTag) {
  // A tag of 0 is none a reparse point can carry: one that could not be read.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag));
}

bool QueryHandlePath(const RemovalCalls& nt, HANDLE handle, wchar_t* out, int capacity) {
  // Most paths fit the room on the stack; a longer one (a deep entry's is up to 64 KiB) is asked
  // again with room on the heap for the longest out takes.
  struct {
    FILE_NAME_INFORMATION info;
    wchar_t room[kHandlePathChars];
  } small;
  IO_STATUS_BLOCK status;
  FILE_NAME_INFORMATION* info = &small.info;
  UniqueHeapMem block;
  if (!NT_SUCCESS(
          nt.NtQueryInformationFile(handle, &status, info, sizeof(small), FileNameInformation))) {
    const ULONG bytes = sizeof(FILE_NAME_INFORMATION) + capacity * sizeof(wchar_t);
    if (capacity <= kHandlePathChars) return false;
    block.reset(HeapAlloc(GetProcessHeap(), 0, bytes));
    info = static_cast<FILE_NAME_INFORMATION*>(block.get());
    if (info == nullptr ||
        !NT_SUCCESS(nt.NtQueryInformationFile(handle, &status, info, bytes, FileNameInformation))) {
      return false;
    }
  }
  const ULONG chars = info->FileNameLength / sizeof(wchar_t);
  if (chars == 0 || chars >= static_cast<ULONG>(capacity)) return false;
  CopyMemory(out, info->FileName, chars * sizeof(wchar_t));
  out[chars] = L'\0';
  return true;
}

namespace {

// True when path is parent + "\" + name, letter case aside (as the file system compares names).
bool IsChildPath(const wchar_t* path, const wchar_t* parent, const wchar_t* name) {
  const int parentChars = lstrlenW(parent);
  const int nameChars = lstrlenW(name);
  if (lstrlenW(path) != parentChars + 1 + nameChars || path[parentChars] != L'\\') return false;
  return CompareFileNames(path, parentChars, parent, parentChars) == 0 &&
         CompareFileNames(path + parentChars + 1, nameChars, name, nameChars) == 0;
}

}  // namespace

bool EntryHandle::Adopt(HANDLE handle, ACCESS_MASK access, wchar_t* handlePath,
                        int handlePathChars) {
  handle_.reset(handle);
  access_ = access;
  return handle_ && QueryAttributes(nt_, handle_.get(), &attributes_, &links_, &reparseTag_) &&
         QueryHandlePath(nt_, handle_.get(), handlePath, handlePathChars);
}

bool EntryHandle::OpenPath(const wchar_t* path, wchar_t* handlePath) {
  if (!nt_.usable()) return false;
  return Adopt(OpenByPath(nt_, path, kReadAccess), kReadAccess, handlePath);
}

bool EntryHandle::OpenChild(const EntryHandle& parent, const wchar_t* parentHandlePath,
                            const wchar_t* name, bool listedAsFolder, wchar_t* handlePath,
                            int handlePathChars) {
  if (!nt_.usable()) return false;
  const int chars = lstrlenW(name);
  auto open = [&](ACCESS_MASK access) {
    return OpenRelative(nt_, parent.get(), name, chars, access);
  };
  // A file is opened with every right its deletion needs, a folder with those its walk needs,
  // where they are granted (one open instead of one a change); else for reading attributes
  // only.
  const ACCESS_MASK wanted = listedAsFolder ? kListAccess : kDeleteAccess;
  HANDLE handle = open(wanted);
  const ACCESS_MASK access = handle != INVALID_HANDLE_VALUE ? wanted : kReadAccess;
  if (handle == INVALID_HANDLE_VALUE) handle = open(kReadAccess);
  // The check needs the whole path of the entry, which a deep tree makes long: handlePath has
  // room for the longest the system names (kDeepPathChars) where the walk asks for it. A check
  // by identity instead (the entry's parent is the parent handle's file) would need the
  // entry's parent, which no handle query gives on every system.
  return Adopt(handle, access, handlePath, handlePathChars) &&
         IsChildPath(handlePath, parentHandlePath, name);
}

bool EntryHandle::OpenFileToDelete(const EntryHandle& parent, const wchar_t* parentHandlePath,
                                   const wchar_t* name, wchar_t* handlePath, int handlePathChars) {
  if (!nt_.usable()) return false;
  UniqueFile opened;
  if (!NT_SUCCESS(OpenNative(
          nt_, parent.get(), name, lstrlenW(name), kDeleteAccess,
          FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_NON_DIRECTORY_FILE, false,
          &opened))) {
    return false;
  }
  handle_.reset(opened.release());
  access_ = kDeleteAccess;
  attributes_ = links_ = reparseTag_ = 0;
  return QueryHandlePath(nt_, handle_.get(), handlePath, handlePathChars) &&
         IsChildPath(handlePath, parentHandlePath, name);
}

bool EntryHandle::ReduceToListing() {
  if ((access_ & ~kListAccess) == 0) return true;
  Change failure;
  const ACCESS_MASK kept = access_ & kListAccess;
  HANDLE listing = Reopen(kept, &failure);
  if (listing == INVALID_HANDLE_VALUE) return false;
  handle_.reset(listing);
  access_ = kept | SYNCHRONIZE;
  return true;
}

bool EntryHandle::NextEntry(FolderListing* listing, wchar_t* name, DWORD* attributes,
                            Change* ended) const {
  return ListNextEntry(nt_, handle_.get(), listing, name, attributes, ended);
}

bool ListNextEntry(const RemovalCalls& nt, HANDLE folder, FolderListing* listing, wchar_t* name,
                   DWORD* attributes, Change* ended) {
  for (;;) {
    if (!listing->more) {
      // The next part, from the first record on the first call.
      IO_STATUS_BLOCK status;
      const LONG result = nt.NtQueryDirectoryFile(
          folder, nullptr, nullptr, nullptr, &status, listing->part, sizeof(listing->part),
          FileDirectoryInformation, FALSE, nullptr, listing->started ? FALSE : TRUE);
      listing->started = true;
      if (result == kStatusNoMoreFiles || result == kStatusNoSuchFile) {
        *ended = Change::kDone;
        return false;
      }
      if (!NT_SUCCESS(result) || status.Information == 0) {
        *ended = NT_SUCCESS(result) ? Change::kDone : FromStatus(result);
        return false;
      }
      listing->next = 0;
      listing->more = true;
    }
    const auto* record = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(
        reinterpret_cast<const BYTE*>(listing->part) + listing->next);
    listing->more = record->NextEntryOffset != 0;
    listing->next += record->NextEntryOffset;
    const ULONG chars = record->FileNameLength / sizeof(wchar_t);
    if (chars >= static_cast<ULONG>(kEntryNameChars)) continue;
    CopyMemory(name, record->FileName, chars * sizeof(wchar_t));
    name[chars] = L'\0';
    *attributes = record->FileAttributes;
    return true;
  }
}

Change EntryHandle::Acquire(ACCESS_MASK access) {
  if ((access_ & access) == access) return Change::kDone;
  Change failure;
  HANDLE wider = Reopen(access_ | access, &failure);
  if (wider == INVALID_HANDLE_VALUE) return failure;
  handle_.reset(wider);
  access_ |= access | SYNCHRONIZE;
  return Change::kDone;
}

bool EntryHandle::Refresh() {
  return handle_ && QueryAttributes(nt_, handle_.get(), &attributes_, &links_, &reparseTag_);
}

HANDLE EntryHandle::Reopen(ACCESS_MASK access, Change* failure) const {
  *failure = Change::kFailed;
  if (!handle_) return INVALID_HANDLE_VALUE;
  return OpenRelative(nt_, handle_.get(), L"", 0, access | SYNCHRONIZE, failure);
}

HANDLE EntryHandle::WithAccess(ACCESS_MASK access, UniqueFile& spare, Change* failure) const {
  *failure = Change::kFailed;
  if (handle_ && (access_ & access) == access) return handle_.get();
  spare.reset(Reopen(access, failure));
  return spare.get();
}

bool EntryHandle::ReadSecurity(UniqueHeapMem* saved) const {
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  UniqueFile spare;
  Change failure;
  HANDLE handle = WithAccess(READ_CONTROL, spare, &failure);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD bytes = 0;
  nt_.GetKernelObjectSecurity(handle, what, nullptr, 0, &bytes);
  if (bytes == 0) return false;
  saved->reset(HeapAlloc(GetProcessHeap(), 0, bytes));
  return *saved && nt_.GetKernelObjectSecurity(handle, what, saved->get(), bytes, &bytes);
}

Change EntryHandle::SetAttributes(DWORD attributes) const {
  UniqueFile spare;
  Change failure;
  HANDLE handle = WithAccess(FILE_WRITE_ATTRIBUTES, spare, &failure);
  if (handle == INVALID_HANDLE_VALUE) return failure;
  FILE_BASIC_INFORMATION basic = {};  // zero times: left as they are
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  IO_STATUS_BLOCK status;
  return FromStatus(
      nt_.NtSetInformationFile(handle, &status, &basic, sizeof(basic), FileBasicInformation));
}

Change EntryHandle::SetSecurity(SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) const {
  ACCESS_MASK access = 0;
  if (what & OWNER_SECURITY_INFORMATION) access |= WRITE_OWNER;
  if (what & DACL_SECURITY_INFORMATION) access |= WRITE_DAC;
  UniqueFile spare;
  Change failure;
  HANDLE handle = WithAccess(access, spare, &failure);
  if (handle == INVALID_HANDLE_VALUE) return failure;
  // Written as given, on this object alone: nothing is inherited into it or pushed below it.
  if (nt_.SetKernelObjectSecurity(handle, what, descriptor)) return Change::kDone;
  return GetLastError() == ERROR_ACCESS_DENIED ? Change::kDenied : Change::kFailed;
}

Change EntryHandle::Delete() const {
  UniqueFile spare;
  Change failure;
  HANDLE handle = WithAccess(DELETE, spare, &failure);
  if (handle == INVALID_HANDLE_VALUE) return failure;
  FILE_DISPOSITION_INFORMATION disposition = {TRUE};
  IO_STATUS_BLOCK status;
  return FromStatus(nt_.NtSetInformationFile(handle, &status, &disposition, sizeof(disposition),
                                             FileDispositionInformation));
}

Change EntryHandle::DeleteAtOnce() const {
  UniqueFile spare;
  Change failure;
  HANDLE handle = WithAccess(DELETE, spare, &failure);
  if (handle == INVALID_HANDLE_VALUE) return failure;
  ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  IO_STATUS_BLOCK status;
  const LONG result = nt_.NtSetInformationFile(handle, &status, &flags, sizeof(flags),
                                               kFileDispositionInformationEx);
  return IsUnsupported(result) ? Change::kUnsupported : FromStatus(result);
}

bool EntryHandle::CanDeleteAtOnce() const {
  // No flag: "do not delete". The platform checks the class before the handle's access.
  ULONG flags = 0;
  IO_STATUS_BLOCK status;
  return handle_ &&
         !IsUnsupported(nt_.NtSetInformationFile(handle_.get(), &status, &flags, sizeof(flags),
                                                 kFileDispositionInformationEx));
}

}  // namespace tw
