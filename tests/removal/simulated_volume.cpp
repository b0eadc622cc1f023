// The simulated volume and the helpers the removal's tests share (see simulated_volume.h).
#include "tests/removal/simulated_volume.h"

#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

namespace removal_test {
namespace {

std::wstring SidString(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return L"<none>";
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// As LONG these codes are negative, which is what makes NT_SUCCESS false for them.
const LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
const LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
const LONG kStatusInvalidInfoClass = static_cast<LONG>(0xC0000003);
// Kept as plain ints and compared after a cast of the caller's class. The kFileFs numbers belong
// to the separate enumeration for volumes, so 4 is the basic class in VolumeQuery but the device
// class in VolumeQueryVolume.
const int kFileBasicInformation = 4;
const int kFileInternalInformation = 6;
const int kFileDispositionInformation = 13;
const int kFileAllInformation = 18;
const int kFileNetworkOpenInformation = 34;
const int kFileAttributeTagInformation = 35;
const int kFileIdInformation = 59;
const int kFileDispositionInformationEx = 64;
const int kFileFsVolumeInformation = 1;
const int kFileFsDeviceInformation = 4;
// Bits of the flags word that comes with kFileDispositionInformationEx: 0x11 deletes even a
// read-only file, while 0x10 without the delete bit changes nothing in VolumeSet.
const ULONG kDispositionDelete = 0x1;
const ULONG kDispositionIgnoreReadOnly = 0x10;
// What a closed entry refuses (see Entry::closed).
const ACCESS_MASK kClosedAccess = DELETE | FILE_WRITE_ATTRIBUTES | WRITE_DAC | FILE_LIST_DIRECTORY;

// The path an open handle stands for, as the file system resolves it (links followed).
// Wine answers the final path only up to MAX_PATH; longer ones come from the volume-relative
// name (the tests' trees all lie on C:).
std::wstring HandlePath(HANDLE handle) {
  wchar_t path[2048] = {};
  // Dropping the four prefix characters turns "\\?\C:\x" into "C:\x", the form in which tests name
  // their entries and compare recorded calls.
  if (GetFinalPathNameByHandleW(handle, path, 2048, VOLUME_NAME_DOS) != 0)
    return wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path;
  // FILE_NAME_INFO ends in an array of one character. The larger byte member gives the name its
  // room behind the structure, and the union keeps the alignment the structure needs.
  union {
    FILE_NAME_INFO info;
    BYTE bytes[sizeof(FILE_NAME_INFO) + 4096];
  } name;
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof(name))) return L"<unknown>";
  // The length is in bytes and the name has no terminator, hence the division: 1980 bytes are 990
  // characters. The name begins with a backslash, so the bare drive goes before it.
  return L"C:" + std::wstring(name.info.FileName, name.info.FileNameLength / sizeof(wchar_t));
}

// A path as the removal may spell it for the platform ("\\?\C:\..."), without the prefix.
std::wstring Plain(const std::wstring& path) {
  return path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
}

// Also false when the handle's information cannot be read; VolumeSet then records the deletion as
// "delete" and not as "rmdir".
bool HandleIsFolder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info = {};
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring OwnerText(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  return SidString(owner);
}

// Writes a list as "type mask identifier flags n;" per entry, for example "0 10000000 S-1-1-0
// flags 0;". A descriptor without a list gives "<absent>", while a null or empty list gives an
// empty text. VolumeSetObjectSecurity builds the same text by hand to recognise one particular
// list, so a change of format has to be made in both places.
std::wstring AccessListText(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  std::wstring detail = present ? L"" : L"<absent>";
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    // Allow and deny entries share this layout of header, mask and identifier, so one type serves
    // to read both.
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) continue;
    wchar_t mask[16];
    swprintf(mask, 16, L"%08lx", ace->Mask);
    detail += std::to_wstring(ace->Header.AceType) + L" " + mask + L" " +
              SidString(&ace->SidStart) + L" flags " + std::to_wstring(ace->Header.AceFlags) + L";";
  }
  return detail;
}

// The rights a handle opened with access holds (generic rights mapped as for a file).
ACCESS_MASK Granted(ACCESS_MASK access) {
  // A request for the maximum counts as full access, so Holds does not refuse such a handle
  // afterwards.
  if (access & MAXIMUM_ALLOWED) access |= FILE_ALL_ACCESS;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  // Holds looks for specific bits such as FILE_LIST_DIRECTORY, which a generic request does not
  // contain until it is mapped: GENERIC_READ, 0x80000000, becomes 0x00120089. Specific and
  // standard rights, DELETE for instance, pass through unchanged.
  MapGenericMask(&access, &mapping);
  return access;
}

// The right NtQueryInformationFile needs for a class on Windows (0: none).
ACCESS_MASK QueryRight(int infoClass) {
  // Zero does not switch the check off: Holds still requires the handle to have been opened
  // through the table.
  switch (infoClass) {
    case kFileBasicInformation:
    case kFileAllInformation:
    case kFileNetworkOpenInformation:
    case kFileAttributeTagInformation: return FILE_READ_ATTRIBUTES;
    default: return 0;
  }
}

// The right NtSetInformationFile needs for a class on Windows.
ACCESS_MASK SetRight(int infoClass) {
  if (infoClass == kFileBasicInformation) return FILE_WRITE_ATTRIBUTES;
  if (infoClass == kFileDispositionInformation || infoClass == kFileDispositionInformationEx)
    return DELETE;
  return 0;
}

// The key under which entries are stored and found. It evens out letter case and nothing else, so
// "..", forward slashes or a trailing backslash make a different key.
std::wstring Folded(const std::wstring& path) { return Upper(path); }

}  // namespace

// What the replacement functions below share while a volume is installed: the entries with their
// changing state, the rights of the handles opened, and two call tables. The platform's own calls
// stay in one table, so that a replacement can pass a call on without meeting itself again; the
// other is the one the removal is given.
struct SimulatedVolume::State {
  // An entry together with what changes during the run: ownedByUs opens a closed entry, and
  // readOnlyNow follows the last attribute write that was let through.
  struct Kept {
    Entry entry;
    bool ownedByUs = false;
    bool readOnlyNow = false;
  };
  // Not owned. The lists of calls and opens live in the volume object, where tests read them, so
  // the recording methods write through this pointer.
  SimulatedVolume* volume;
  VolumeSettings settings;
  std::map<std::wstring, Kept> entries;  // by folded path
  // Every handle the removal opened through the table, with the rights it holds.
  std::map<HANDLE, ACCESS_MASK> handles;
  // Shown by Dump beside the recorded calls, so a failing test tells which right was missing.
  std::vector<std::string> refused;  // calls refused for a right their handle lacks
  tw::RemovalCalls system;
  tw::RemovalCalls table;
  // Numbers the security writes from 1, so that an owner record and a list record made by one call
  // can be told from those of two calls.
  int securityWrites = 0;
  // The running user's identifier as text, compared with a written owner and used to build the
  // takeover list.
  std::wstring user;

  // Null for a path that is not simulated. Entries are added only in the constructor, so the
  // pointer stays good for as long as the volume lives.
  Kept* Find(const std::wstring& path) {
    const auto found = entries.find(Folded(path));
    return found != entries.end() ? &found->second : nullptr;
  }
  // Taking ownership is what opens a closed entry: once our owner is recorded, the refusal ends.
  bool IsClosed(const std::wstring& path) {
    const Kept* kept = Find(path);
    return kept != nullptr && kept->entry.closed && !kept->ownedByUs;
  }
  // True when an open for access is refused by the entry at path (see Entry::closed and
  // Entry::refusesReadingSecurity).
  bool Refuses(const std::wstring& path, ACCESS_MASK access) {
    // One of these rights in the request is enough to refuse it: DELETE with SYNCHRONIZE fails on
    // a closed entry, while READ_CONTROL with WRITE_OWNER passes, which leaves the way to take
    // ownership open.
    if ((access & kClosedAccess) && IsClosed(path)) return true;
    const Kept* kept = Find(path);
    if (kept != nullptr && kept->entry.refusesOpening) return true;
    return (access & READ_CONTROL) && kept != nullptr && kept->entry.refusesReadingSecurity;
  }
  // False (the call refused) when handle was not opened with needed, as Windows refuses it.
  bool Holds(HANDLE handle, ACCESS_MASK needed, const char* call) {
    // The process's own pseudo handle (INVALID_HANDLE_VALUE's value) holds every right.
    if (handle == GetCurrentProcess()) return true;
    // A handle value the system gives out again takes the rights of its latest open, because the
    // open functions overwrite the record.
    const auto found = handles.find(handle);
    // The needed rights must be held together: a call that writes owner and list is refused to a
    // handle with WRITE_DAC alone. An unknown handle is refused whatever is needed.
    if (found != handles.end() && (found->second & needed) == needed) return true;
    refused.push_back(std::string(call) + " on " + Narrow(HandlePath(handle)));
    return false;
  }
  void RecordOpen(const Open& open) { volume->opens_.push_back(open); }
  // Needs at least one recorded call. VolumeSetObjectSecurity asks right after it has recorded a
  // list, so there it is the list's record.
  const Call& LastCall() const { return volume->calls_.back(); }
  // The call number stays 0 except for security writes, which RecordSecurity numbers.
  void Record(const std::string& op, const std::wstring& path, const std::wstring& detail = L"",
              int call = 0) {
    volume->calls_.push_back({op, path, detail, call});
  }
  void RecordSecurity(const std::wstring& path, SECURITY_INFORMATION info,
                      PSECURITY_DESCRIPTOR descriptor) {
    // One write of owner and list becomes two records with the same number, the owner first. The
    // order matters: the list's record must be the last one when LastCall is read.
    const int call = ++securityWrites;
    if (info & OWNER_SECURITY_INFORMATION) {
      Record("owner", path, OwnerText(descriptor), call);
      Kept* kept = Find(path);
      // Ownership changes hands only where the settings let security writes pass; with changes
      // blocked, a closed entry stays closed. The value is computed anew at each such write, so
      // giving the folder to another owner closes it again.
      if (kept != nullptr && !settings.blockChanges && !settings.failSecurity)
        kept->ownedByUs = OwnerText(descriptor) == user;
    }
    if (info & DACL_SECURITY_INFORMATION) Record("dacl", path, AccessListText(descriptor), call);
  }
  // False when the settings make a security write fail (last error set).
  bool SecurityWritePasses() const {
    if (settings.blockChanges) return false;
    if (settings.failSecurity) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    return true;
  }
};

namespace {

// The platform's functions have fixed signatures with no room for a context, so the replacements
// find their volume here. This is why a second volume cannot live beside the first. It must be set
// for as long as the table is installed.
SimulatedVolume::State* g_state = nullptr;

// Recorded before the refusal is decided, so a refused open shows up among the opens too. The
// entry is looked up by the path as spelt, without its "\\?\" prefix; links in it are not resolved
// at this point.
HANDLE WINAPI VolumeCreateFile(LPCWSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                               HANDLE templateFile) {
  auto& state = *g_state;
  const std::wstring plain = Plain(path);
  state.RecordOpen({plain, flags, false});
  if (state.Refuses(plain, access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE opened =
      state.system.CreateFileW(path, access, share, attributes, disposition, flags, templateFile);
  // CreateFileW always asks for these two as well.
  if (opened != INVALID_HANDLE_VALUE)
    state.handles[opened] = Granted(access) | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  return opened;
}

// Answers the way GetFinalPathNameByHandleW does, with a share in place of the drive: "C:\a"
// becomes "\\?\UNC\server\share\a". Success returns the length without the terminator; too little
// room returns the size with it. A text of 30 characters therefore needs room for 31, hence the
// comparison with >=.
DWORD WINAPI VolumeFinalPathOnShare(HANDLE handle, LPWSTR path, DWORD room, DWORD) {
  const std::wstring local = HandlePath(handle);  // "C:\\..."
  const std::wstring shared = L"\\\\?\\UNC\\server\\share" + local.substr(2);
  if (shared.size() >= room) return static_cast<DWORD>(shared.size() + 1);
  lstrcpyW(path, shared.c_str());
  return static_cast<DWORD>(shared.size());
}

NTSTATUS NTAPI VolumeNtCreate(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                              PIO_STATUS_BLOCK status, PLARGE_INTEGER size, ULONG fileAttributes,
                              ULONG share, ULONG disposition, ULONG options, PVOID extended,
                              ULONG extendedBytes) {
  auto& state = *g_state;
  // The name is counted in bytes and need not be terminated, so its length has to be passed on.
  std::wstring path(object->ObjectName->Buffer, object->ObjectName->Length / sizeof(wchar_t));
  // A name relative to an open folder is made whole from the path that handle stands for. An empty
  // name reopens the folder itself, so no backslash is added.
  if (object->RootDirectory != nullptr)
    path = HandlePath(object->RootDirectory) + (path.empty() ? L"" : L"\\" + path);
  const auto* quality =
      static_cast<const SECURITY_QUALITY_OF_SERVICE*>(object->SecurityQualityOfService);
  // Recorded with the options the caller passed, before they are altered below. The last field is
  // true only when a quality of service was given and limits the other side to identification.
  state.RecordOpen({path, options, true,
                    quality != nullptr && quality->ImpersonationLevel == SecurityIdentification});
  // A synchronous handle needs SYNCHRONIZE among its rights.
  if ((options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) &&
      !(access & SYNCHRONIZE)) {
    return kStatusInvalidParameter;
  }
  if (state.Refuses(path, access)) return kStatusAccessDenied;
  const auto* kept = state.Find(path);
  // Acts out a file system that follows a link although the caller asked to open the link itself.
  // The caller gets a handle to the target and has to notice that from the handle.
  if (kept != nullptr && kept->entry.followedAnyway) options &= ~kFileOpenReparsePoint;
  const NTSTATUS result =
      state.system.NtCreateFile(handle, access, object, status, size, fileAttributes, share,
                                disposition, options, extended, extendedBytes);
  // Unlike CreateFileW, this call adds no rights of its own, so the request is recorded without
  // extras.
  if (NT_SUCCESS(result)) state.handles[*handle] = Granted(access);
  return result;
}

// Lets the platform answer first and then alters that answer in place, so that fields an entry
// does not simulate stay real. Refused and failed queries return before anything is altered.
NTSTATUS NTAPI VolumeQuery(HANDLE handle, PIO_STATUS_BLOCK status, PVOID data, ULONG bytes,
                           FILE_INFORMATION_CLASS infoClass) {
  auto& state = *g_state;
  const int kind = static_cast<int>(infoClass);
  if (!state.Holds(handle, QueryRight(kind), "NtQueryInformationFile")) return kStatusAccessDenied;
  // Acts out a file system without 128-bit identities; the caller has to manage with the older
  // classes.
  if (kind == kFileIdInformation && !state.settings.fileIdInformation)
    return kStatusInvalidInfoClass;
  const NTSTATUS result =
      state.system.NtQueryInformationFile(handle, status, data, bytes, infoClass);
  if (!NT_SUCCESS(result)) return result;
  const std::wstring path = HandlePath(handle);
  const SimulatedVolume::State::Kept* kept = state.Find(path);
  // Gives two drives serials that agree in their low 32 bits, 12345678, and differ above them, A
  // against B. VolumeQueryVolume reports the short serial as the same for both, so only the 64-bit
  // one tells the drives apart. This comes before the return for unsimulated paths because it
  // concerns the whole drive.
  if (kind == kFileIdInformation && state.settings.clonedSerials) {
    if (path.compare(0, 2, L"C:") == 0) static_cast<ULONGLONG*>(data)[0] = 0x0000000A12345678ull;
    if (path.compare(0, 2, L"Z:") == 0) static_cast<ULONGLONG*>(data)[0] = 0x0000000B12345678ull;
  }
  if (kept == nullptr) return result;
  const Entry& entry = kept->entry;
  if (kind == kFileBasicInformation) {
    auto* basic = static_cast<FILE_BASIC_INFO*>(data);
    // Bits are added to the real attributes and not cleared, so a file that really is read-only
    // still reports it.
    if (entry.reparseTag) basic->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (entry.readOnly && kept->readOnlyNow) basic->FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else if (kind == kFileAttributeTagInformation && entry.reparseTag) {
    static_cast<FILE_ATTRIBUTE_TAG_INFO*>(data)->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    static_cast<FILE_ATTRIBUTE_TAG_INFO*>(data)->ReparseTag = *entry.reparseTag;
  } else if (kind == kFileInternalInformation && entry.id) {
    // The 64-bit class carries just the first half of the identity. Two entries with equal first
    // halves and different second halves look the same here and are told apart by the 128-bit
    // class below.
    static_cast<ULONGLONG*>(data)[0] = entry.id->first;
  } else if (kind == kFileIdInformation && entry.id) {
    // The structure holds the 64-bit serial in word 0 and the 16-byte identity in words 1 and 2.
    static_cast<ULONGLONG*>(data)[1] = entry.id->first;
    static_cast<ULONGLONG*>(data)[2] = entry.id->second;
  }
  return result;
}

NTSTATUS NTAPI VolumeQueryVolume(HANDLE handle, PIO_STATUS_BLOCK status, PVOID data, ULONG bytes,
                                 FS_INFORMATION_CLASS infoClass) {
  auto& state = *g_state;
  // No particular right is needed, but the handle must be one the removal opened through the
  // table.
  if (!state.Holds(handle, 0, "NtQueryVolumeInformationFile")) return kStatusAccessDenied;
  const NTSTATUS result =
      state.system.NtQueryVolumeInformationFile(handle, status, data, bytes, infoClass);
  if (!NT_SUCCESS(result)) return result;
  const int kind = static_cast<int>(infoClass);
  // FILE_FS_VOLUME_INFORMATION: the 32-bit serial follows the creation time.
  if (kind == kFileFsVolumeInformation && state.settings.clonedSerials) {
    const std::wstring path = HandlePath(handle);
    if (path.compare(0, 2, L"C:") == 0 || path.compare(0, 2, L"Z:") == 0)
      static_cast<ULONG*>(data)[2] = 0x12345678;
  }
  // FILE_FS_DEVICE_INFORMATION: the device type, then its characteristics.
  if (kind == kFileFsDeviceInformation && state.settings.remoteDevice)
    static_cast<ULONG*>(data)[1] |= 0x10;  // FILE_REMOTE_DEVICE
  return result;
}

// FileDispositionInformationEx with flags, as a platform that has it answers (see
// VolumeSettings::dispositionEx).
NTSTATUS DispositionEx(const tw::RemovalCalls& system, HANDLE handle, PIO_STATUS_BLOCK status,
                       ULONG flags) {
  // Builds the newer call from the older one, which refuses a read-only file: the attribute is
  // taken off, the file marked for deletion and the attribute put back. The steps at both ends run
  // only when the caller asked to ignore the attribute and the file has it; otherwise the plain
  // deletion meets the platform's own refusal.
  BY_HANDLE_FILE_INFORMATION info = {};
  GetFileInformationByHandle(handle, &info);
  const bool readOnly =
      (flags & kDispositionIgnoreReadOnly) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  HANDLE attributes = INVALID_HANDLE_VALUE;
  FILE_BASIC_INFO basic = {};
  IO_STATUS_BLOCK ignored;
  const auto basicClass = static_cast<FILE_INFORMATION_CLASS>(kFileBasicInformation);
  if (readOnly) {
    // The caller's handle may hold DELETE without the right to write attributes, so a second
    // handle is opened, directly and not through the table, which keeps it out of the records. The
    // prefix admits paths beyond MAX_PATH, and the flags open a folder, or a link itself.
    attributes = CreateFileW(
        (L"\\\\?\\" + HandlePath(handle)).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    basic.FileAttributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    // Zero in this field means "leave as it is", so a file whose one attribute is read-only would
    // keep it. The times left at zero in the structure are unchanged for the same reason.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    system.NtSetInformationFile(attributes, &ignored, &basic, sizeof(basic), basicClass);
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  const NTSTATUS result =
      system.NtSetInformationFile(handle, status, &disposition, sizeof(disposition),
                                  static_cast<FILE_INFORMATION_CLASS>(kFileDispositionInformation));
  if (readOnly) {
    // Put back even when the deletion failed. The attribute belongs to the file and not to one
    // name, so another hard link to it would otherwise lose its protection.
    basic.FileAttributes = info.dwFileAttributes;
    system.NtSetInformationFile(attributes, &ignored, &basic, sizeof(basic), basicClass);
    CloseHandle(attributes);
  }
  return result;
}

// Checks the class, then the handle's rights, then records the change, and last decides whether it
// happens. Because recording comes before blocking, a test with blockChanges sees what the removal
// tried while the disk stays as it was.
NTSTATUS NTAPI VolumeSet(HANDLE handle, PIO_STATUS_BLOCK status, PVOID data, ULONG bytes,
                         FILE_INFORMATION_CLASS infoClass) {
  auto& state = *g_state;
  const int kind = static_cast<int>(infoClass);
  // The platform checks the class before the handle's rights: where it lacks the class (Wine),
  // the call changes nothing and is not recorded.
  if (kind == kFileDispositionInformationEx && !state.settings.dispositionEx)
    return state.system.NtSetInformationFile(handle, status, data, bytes, infoClass);
  if (!state.Holds(handle, SetRight(kind), "NtSetInformationFile")) return kStatusAccessDenied;
  if (kind == kFileDispositionInformationEx) {
    const ULONG flags = *static_cast<ULONG*>(data);
    // Without the delete flag the call only asks: answered, nothing changed.
    if (!(flags & kDispositionDelete)) return 0;
    wchar_t text[24];
    swprintf(text, 24, L"flags %08lx", flags);
    state.Record(HandleIsFolder(handle) ? "rmdir" : "delete", HandlePath(handle), text);
    if (state.settings.blockChanges) return kStatusAccessDenied;
    return DispositionEx(state.system, handle, status, flags);
  }
  if (kind == kFileBasicInformation) {
    const ULONG attributes = static_cast<FILE_BASIC_INFO*>(data)->FileAttributes;
    const std::wstring path = HandlePath(handle);
    // The detail is the decimal number of the attributes, so FILE_ATTRIBUTE_NORMAL is recorded as
    // "128".
    state.Record("attr", path, std::to_wstring(attributes));
    SimulatedVolume::State::Kept* kept = state.Find(path);
    // Followed only for entries whose read-only state is simulated, and not while changes are
    // blocked, so VolumeQuery and KeptReadOnly report the last write that was let through.
    if (kept != nullptr && kept->entry.readOnly && !state.settings.blockChanges)
      kept->readOnlyNow = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  } else if (kind == kFileDispositionInformation) {
    state.Record(HandleIsFolder(handle) ? "rmdir" : "delete", HandlePath(handle));
  }
  if (state.settings.blockChanges) return kStatusAccessDenied;
  return state.system.NtSetInformationFile(handle, status, data, bytes, infoClass);
}

// A folder's listing, read through its handle: recorded as "find" when it starts.
NTSTATUS NTAPI VolumeList(HANDLE handle, HANDLE event, PIO_APC_ROUTINE routine, PVOID context,
                          PIO_STATUS_BLOCK status, PVOID buffer, ULONG bytes,
                          FILE_INFORMATION_CLASS infoClass, BOOLEAN single, PUNICODE_STRING mask,
                          BOOLEAN restart) {
  auto& state = *g_state;
  if (!state.Holds(handle, FILE_LIST_DIRECTORY, "NtQueryDirectoryFile")) return kStatusAccessDenied;
  const std::wstring folder = HandlePath(handle);
  // A listing takes several calls, and restart marks its first. Recording, refusal and the
  // callbacks hang on that one, so a long folder is still recorded once.
  if (restart) {
    state.Record("find", folder);
    if (state.settings.failListings || state.IsClosed(folder)) return kStatusAccessDenied;
    if (state.settings.aroundListing) state.settings.aroundListing(folder, true);
  }
  const NTSTATUS result = state.system.NtQueryDirectoryFile(
      handle, event, routine, context, status, buffer, bytes, infoClass, single, mask, restart);
  // By now the first batch of names is in the caller's buffer. A callback that changes the folder
  // here acts between the listing and what the caller does with the names.
  if (restart && state.settings.aroundListing) state.settings.aroundListing(folder, false);
  return result;
}

BOOL WINAPI VolumeGetObjectSecurity(HANDLE handle, SECURITY_INFORMATION info,
                                    PSECURITY_DESCRIPTOR out, DWORD bytes, LPDWORD needed) {
  auto& state = *g_state;
  if (!state.Holds(handle, READ_CONTROL, "GetKernelObjectSecurity")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const SimulatedVolume::State::Kept* kept = state.Find(HandlePath(handle));
  // Without a named owner in the entry the platform's answer is passed on untouched.
  if (kept == nullptr || kept->entry.owner.empty())
    return state.system.GetKernelObjectSecurity(handle, info, out, bytes, needed);
  // Its real access list, with the owner the entry names.
  std::vector<BYTE> real(8192);
  DWORD got = 0;
  if (!state.system.GetKernelObjectSecurity(handle, info, real.data(),
                                            static_cast<DWORD>(real.size()), &got))
    return FALSE;
  // This descriptor is in absolute form: it merely points at the identifier and at the list inside
  // the buffer read above. Both must outlive the call that copies them into the caller's buffer.
  SECURITY_DESCRIPTOR reported;
  InitializeSecurityDescriptor(&reported, SECURITY_DESCRIPTOR_REVISION);
  PSID sid = nullptr;
  ConvertStringSidToSidW(kept->entry.owner.c_str(), &sid);
  SetSecurityDescriptorOwner(&reported, sid, FALSE);
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(real.data(), &present, &acl, &defaulted);
  SetSecurityDescriptorDacl(&reported, present, acl, defaulted);
  // With too little room the copy fails and puts the size it needs here, which goes back to the
  // caller, so asking for the size first and fetching afterwards works as on the platform.
  DWORD size = bytes;
  const BOOL made = MakeSelfRelativeSD(&reported, out, &size);
  // Saved because LocalFree may change the last error, which the caller reads to learn that its
  // buffer was too small.
  const DWORD error = GetLastError();
  *needed = size;
  LocalFree(sid);
  SetLastError(error);
  return made;
}

// Records the write, then decides its result. For a closed entry nothing reaches the platform:
// success is reported and the real descriptor stays as it was. For other paths the real call runs
// once the settings allow it.
BOOL WINAPI VolumeSetObjectSecurity(HANDLE handle, SECURITY_INFORMATION info,
                                    PSECURITY_DESCRIPTOR descriptor) {
  auto& state = *g_state;
  // Owner and list need different rights, so a call that writes both needs both.
  ACCESS_MASK needed = 0;
  if (info & OWNER_SECURITY_INFORMATION) needed |= WRITE_OWNER;
  if (info & DACL_SECURITY_INFORMATION) needed |= WRITE_DAC;
  if (!state.Holds(handle, needed, "SetKernelObjectSecurity")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::wstring path = HandlePath(handle);
  state.RecordSecurity(path, info, descriptor);
  const SimulatedVolume::State::Kept* kept = state.Find(path);
  if (kept == nullptr || !kept->entry.closed)
    return state.SecurityWritePasses() &&
           state.system.SetKernelObjectSecurity(handle, info, descriptor);
  // Counts down in the settings themselves: with 2, two writes to closed entries pass this point
  // and the third is refused. A negative value sets no limit.
  int& left = state.settings.closedSecurityWritesLeft;
  if (left == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (left > 0) --left;
  // The text AccessListText gives for a list of one entry that allows the user everything
  // (0x10000000 is GENERIC_ALL). An entry with refusesAccessList turns away exactly this list and
  // accepts others.
  const std::wstring takeover = L"0 10000000 " + state.user + L" flags 0;";
  if ((info & DACL_SECURITY_INFORMATION) && kept->entry.refusesAccessList &&
      state.LastCall().detail == takeover) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return state.SecurityWritePasses();
}

// Goes by path, so there is no handle whose rights could be checked, and entries marked closed are
// not treated differently here.
BOOL WINAPI VolumeSetFileSecurity(LPCWSTR path, SECURITY_INFORMATION info,
                                  PSECURITY_DESCRIPTOR descriptor) {
  auto& state = *g_state;
  state.RecordSecurity(path, info, descriptor);
  return state.SecurityWritePasses() && state.system.SetFileSecurityW(path, info, descriptor);
}

// AdjustTokenPrivileges as a token without the restore privilege answers (see
// VolumeSettings::restorePrivilege).
// Keeps in a previous state only the privileges the adjustment changed (those it enabled that
// were not enabled), as Windows reports it; Wine lists every privilege asked for.
void KeepOnlyChanged(PTOKEN_PRIVILEGES previous) {
  // Packs the list in place; kept cannot overtake i, so no unread element is overwritten. With
  // previous attributes 2, 0 and 0 (2 is enabled) the two last remain and the count becomes 2.
  // Restoring such a state leaves alone what was enabled beforehand.
  DWORD kept = 0;
  for (DWORD i = 0; i < previous->PrivilegeCount; ++i)
    if (!(previous->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED))
      previous->Privileges[kept++] = previous->Privileges[i];
  previous->PrivilegeCount = kept;
}

BOOL WINAPI VolumeAdjustPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES wanted,
                                   DWORD previousBytes, PTOKEN_PRIVILEGES previous,
                                   PDWORD returnedBytes) {
  auto& state = *g_state;
  // Nothing to filter when privileges are disabled wholesale or no list is given.
  if (disableAll || wanted == nullptr)
    return state.system.AdjustTokenPrivileges(token, disableAll, wanted, previousBytes, previous,
                                              returnedBytes);
  LUID restore = {};
  LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &restore);
  // The buffer starts as zeros, so the count begins at 0. TOKEN_PRIVILEGES already has room for
  // one element, so the size suffices even when the whole list is kept.
  std::vector<BYTE> copy(sizeof(TOKEN_PRIVILEGES) +
                         wanted->PrivilegeCount * sizeof(LUID_AND_ATTRIBUTES));
  auto* held = reinterpret_cast<TOKEN_PRIVILEGES*>(copy.data());
  bool lacking = false;
  for (DWORD i = 0; i < wanted->PrivilegeCount; ++i) {
    const LUID& luid = wanted->Privileges[i].Luid;
    if (!state.settings.restorePrivilege && luid.LowPart == restore.LowPart &&
        luid.HighPart == restore.HighPart)
      lacking = true;
    else
      held->Privileges[held->PrivilegeCount++] = wanted->Privileges[i];
  }
  if (!state.system.AdjustTokenPrivileges(token, FALSE, held, previousBytes, previous,
                                          returnedBytes))
    return FALSE;
  if (previous != nullptr) KeepOnlyChanged(previous);
  // The platform reports success even when it could not assign a privilege, and says so in the
  // last error alone. A caller that looks only at the return value would miss it.
  SetLastError(lacking ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// Creates what is missing on the real disk, registers the entries, builds the call table and
// installs it last. From then until the destructor runs, the removal's calls go through the
// functions above.
SimulatedVolume::SimulatedVolume(std::vector<Entry> entries, VolumeSettings settings)
    : state_(new State) {
  EXPECT_EQ(nullptr, g_state) << "one simulated volume at a time";
  State& state = *state_;
  state.volume = this;
  state.settings = std::move(settings);
  state.user = TokenUserSid();
  for (Entry& entry : entries) {
    // Existing files and folders are left as they are, so a test may prepare its own contents
    // before it makes the volume.
    if (entry.kind == Entry::Kind::kFolder && !FolderExists(entry.path))
      tw_test::MakeFolders(entry.path);
    if (entry.kind == Entry::Kind::kFile && !FileExists(entry.path))
      EXPECT_TRUE(WriteTextFile(entry.path, "x"));
    State::Kept kept;
    // A value of false still makes the attribute simulated: the entry starts writable and follows
    // later writes. An entry without a value shows its real attribute.
    kept.readOnlyNow = entry.readOnly.value_or(false);
    kept.entry = std::move(entry);
    // The key is computed before the assignment moves from kept, as std::move by itself moves
    // nothing. When two entries name the same path, the later one replaces the earlier.
    state.entries[Folded(kept.entry.path)] = std::move(kept);
  }
  state.system = tw::SystemRemovalCalls();
  tw::RemovalCalls& table = state.table;
  // Starts as a full copy, so calls not replaced below run on the platform.
  table = state.system;
  // A null pointer stands for a platform that lacks the call, which makes the removal do without
  // relative opens.
  table.NtCreateFile = state.settings.relativeOpens ? &VolumeNtCreate : nullptr;
  table.NtQueryInformationFile = &VolumeQuery;
  table.NtSetInformationFile = &VolumeSet;
  table.NtQueryDirectoryFile = &VolumeList;
  table.NtQueryVolumeInformationFile = &VolumeQueryVolume;
  table.CreateFileW = &VolumeCreateFile;
  if (state.settings.finalPathOnShare) table.GetFinalPathNameByHandleW = &VolumeFinalPathOnShare;
  table.GetKernelObjectSecurity = &VolumeGetObjectSecurity;
  table.SetKernelObjectSecurity = &VolumeSetObjectSecurity;
  table.SetFileSecurityW = &VolumeSetFileSecurity;
  table.AdjustTokenPrivileges = &VolumeAdjustPrivileges;
  // Set before the table is installed, because the replacement functions use it without a check.
  // The destructor undoes both in the opposite order.
  g_state = &state;
  previous_ = tw::internal::UseRemovalCalls(&table);
}

SimulatedVolume::~SimulatedVolume() {
  tw::internal::UseRemovalCalls(previous_);
  g_state = nullptr;
}

// False also for a path that is not simulated.
bool SimulatedVolume::KeptReadOnly(const std::wstring& path) const {
  const State::Kept* kept = state_->Find(path);
  return kept != nullptr && kept->readOnlyNow;
}

// This process's token user record (TokenUser), in a buffer the identifier points into.
std::vector<BYTE> TokenUserRecord() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<BYTE> buffer(4096);
  DWORD got = 0;
  GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &got);
  CloseHandle(token);
  // Returning the local vector keeps its heap storage, so the identifier pointer inside stays
  // good. A copy of the vector would still point into the original's storage.
  return buffer;
}

std::wstring TokenUserSid() {
  std::vector<BYTE> record = TokenUserRecord();
  // The record has to stay alive until the text is made, since the identifier lies inside it.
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

// Names come in the token's order; a privilege without a name on this system is left out.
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
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Taken from the parent folder's listing and not by opening the path itself. The last component
// serves as a search pattern, so it must hold no wildcard and no trailing backslash.
DWORD ListedAttributes(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  FindClose(find);
  return data.dwFileAttributes;
}

// Tries the ordinary removal first and hands what is still listed to the Unix side, where rm takes
// a link away without entering its target. That process runs on its own, hence the wait; a path
// that stays makes the test fail.
void RemoveScratch(const std::wstring& path) {
  tw_test::RemoveTree(path);
  if (ListedAttributes(path) == INVALID_FILE_ATTRIBUTES) return;
  tw_test::StartUnix(L"/bin/rm", L"-rf \"" + tw_test::UnixPath(path) + L"\"");
  EXPECT_TRUE(tw_test::WaitFor([&] { return ListedAttributes(path) == INVALID_FILE_ATTRIBUTES; }))
      << "could not remove " << Narrow(path);
}

// Compares the path exactly, letter case included, and leaves listings out because they change
// nothing.
std::vector<std::string> SimulatedVolume::OpsOn(const std::wstring& path) const {
  std::vector<std::string> out;
  for (const Call& call : calls_)
    if (call.path == path && call.op != "find") out.push_back(call.op);
  return out;
}

std::vector<Call> SimulatedVolume::ChangesAtOrBelow(const std::wstring& path) const {
  std::vector<Call> out;
  for (const Call& call : calls_) {
    if (call.op == "find") continue;
    // The added backslash keeps neighbours out: for "C:\a" the path "C:\a\b" matches and "C:\ab"
    // does not.
    if (call.path == path || call.path.compare(0, path.size() + 1, path + L"\\") == 0)
      out.push_back(call);
  }
  return out;
}

std::string SimulatedVolume::Dump() const {
  std::string out;
  for (const Call& call : calls_)
    out += call.op + " " + Narrow(call.path) + " " + Narrow(call.detail) + "\n";
  for (const std::string& refused : state_->refused)
    out += "refused for a right its handle lacks: " + refused + "\n";
  return out;
}

// Remembers the token's privileges so that the destructor can put them back, whatever the code in
// between enabled. Declare it before whatever may adjust them.
PrivilegeSnapshot::PrivilegeSnapshot() {
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES | TOKEN_DUPLICATE,
                   &token_);
  saved_.resize(8192);
  DWORD got = 0;
  GetTokenInformation(token_, TokenPrivileges, saved_.data(), static_cast<DWORD>(saved_.size()),
                      &got);
  auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(saved_.data());
  // The list is later passed back as a request, where just the enabled bit is wanted: 3 (enabled,
  // and so by default) becomes 2, and 1 becomes 0, which disables.
  for (DWORD i = 0; i < list->PrivilegeCount; ++i)
    list->Privileges[i].Attributes &= SE_PRIVILEGE_ENABLED;
}

PrivilegeSnapshot::~PrivilegeSnapshot() {
  AdjustTokenPrivileges(token_, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(saved_.data()), 0,
                        nullptr, nullptr);
  CloseHandle(token_);
}

// Gives "owner | list" in the same form as WrittenSecurity, so what a path really has can be
// compared with what was written to it.
std::wstring ReadSecurity(const std::wstring& path) {
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  if (!GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    return L"<unreadable>";
  }
  return OwnerText(buffer.data()) + L" | " + AccessListText(buffer.data());
}

// Looks at the calls from index first on and keeps the last owner and the last list written to the
// path. If either was not written, or the list's text is empty, the result is empty.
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

std::function<void(const std::wstring&, bool)> SwapAroundListing(const std::wstring& when,
                                                                 const std::wstring& folder,
                                                                 const std::wstring& target,
                                                                 bool* swapped) {
  *swapped = false;
  // The lambda copies the paths but shares the flag through its pointer, so the caller's bool must
  // outlive the volume that holds this callback.
  return [=](const std::wstring& listed, bool before) {
    // Acts once, at the moment that hurts: when the folder listed is the one to swap, just before
    // its listing, otherwise just after the listing of the other folder. With when equal to folder
    // the right side is true, so the call with before set to true goes through.
    if (*swapped || listed != when || before != (when == folder)) return;
    *swapped =
        MoveFileW(folder.c_str(), (folder + L"_moved").c_str()) && MakeUnixLink(target, folder);
  };
}

// Runs query on the folder while the removal has it open. The approval then declines, so exactly
// one question, a trace with the reason "asked" and an untouched root are expected.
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

Attempt AttemptRemoval(const wchar_t* path, VolumeSettings settings) {
  // Declared first and so destroyed last, after the volume is gone: privileges the removal enabled
  // are taken back at the very end.
  PrivilegeSnapshot privileges;
  Attempt attempt;
  tw_test::TraceCapture capture;
  {
    // Forced whatever settings the caller passed. Tests hand real system folders to this function,
    // and a removal that wrongly accepted one would be recorded without changing anything.
    settings.blockChanges = true;
    SimulatedVolume volume({}, std::move(settings));
    RemoveFolder(path);
    // Copied while the volume still exists, as the list belongs to it.
    attempt.calls = volume.calls();
  }
  attempt.traces = capture.lines();
  return attempt;
}

// Empty when the system has no such folder; FALSE asks it not to create one.
std::wstring ShellFolder(int id) {
  wchar_t path[MAX_PATH] = {};
  return SHGetSpecialFolderPathW(nullptr, path, id, FALSE) ? path : L"";
}

std::wstring Upper(std::wstring text) {
  CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

// Empty when the platform gives no answer, for instance because the path does not exist. Where a
// folder has no separate short name the result may equal the path, so callers test for both.
std::wstring ShortName(const std::wstring& path) {
  wchar_t out[MAX_PATH] = {};
  return GetShortPathNameW(path.c_str(), out, MAX_PATH) ? out : L"";
}

}  // namespace removal_test
