#include "util/removal/folder_identity.h"

#include <winternl.h>

#include "util/base/bounded_format.h"
#include "util/base/file_names.h"
#include "util/removal/entry_handle.h"
#include "util/removal/path_forms.h"
#include "util/removal/removal_calls_internal.h"

namespace tw {
namespace {

const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// "\\?\", a drive and a volume-relative path.
const int kLinePathChars = kHandlePathChars + 8;

}  // namespace

namespace {

// NtQueryInformationFile's classes FileBasicInformation, FileInternalInformation and
// FileIdInformation; NtQueryVolumeInformationFile's FileFsVolumeInformation.
const FILE_INFORMATION_CLASS kFileBasicInformation = static_cast<FILE_INFORMATION_CLASS>(4);
const FILE_INFORMATION_CLASS kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);
const FILE_INFORMATION_CLASS kFileIdInformation = static_cast<FILE_INFORMATION_CLASS>(59);
const FS_INFORMATION_CLASS kFileFsVolumeInformation = static_cast<FS_INFORMATION_CLASS>(1);

struct IdInformation {  // FILE_ID_INFO
  ULONGLONG volume;
  ULONGLONG idLow;
  ULONGLONG idHigh;
};
struct VolumeInformation {  // FILE_FS_VOLUME_INFORMATION and room for the label
  LARGE_INTEGER created;
  ULONG serial;
  ULONG labelBytes;
  BOOLEAN objects;
  WCHAR label[MAX_PATH + 1];
};

bool ReadPathIdentityWith(const RemovalCalls& nt, const wchar_t* path, FileIdentity* identity,
                          DWORD* attributes, bool linkItself) {
  if (path == nullptr || path[0] == L'\0') return false;
  // A plain drive path is opened under its exact name (no length limit, no spelling rules).
  wchar_t normalised[kFolderPathChars];
  wchar_t exact[kFolderPathChars + 4];
  if (IsPlainDrivePath(path)) {
    if (!NormaliseFolderPath(path, normalised) ||
        !FormatPath(exact, kFolderPathChars + 4, L"\\\\?\\%s", normalised)) {
      return false;
    }
    path = exact;
  }
  UniqueFile opened(nt.CreateFileW(
      path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (linkItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  return opened && ReadIdentity(nt, opened.get(), identity, attributes);
}

}  // namespace

bool SameVolume(const FileIdentity& a, const FileIdentity& b) {
  if (a.extended && b.extended) return a.volume == b.volume;
  return static_cast<DWORD>(a.volume) == static_cast<DWORD>(b.volume);
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  if (!SameVolume(a, b) || a.idLow != b.idLow) return false;
  return !(a.extended && b.extended) || a.idHigh == b.idHigh;
}

bool ReadIdentity(const RemovalCalls& nt, HANDLE handle, FileIdentity* identity,
                  DWORD* attributes) {
  if (nt.NtQueryInformationFile == nullptr) return false;
  IO_STATUS_BLOCK status;
  if (attributes != nullptr) {
    FILE_BASIC_INFORMATION basic;
    if (!NT_SUCCESS(nt.NtQueryInformationFile(handle, &status, &basic, sizeof(basic),
                                              kFileBasicInformation)))
      return false;
    *attributes = basic.FileAttributes;
  }
  IdInformation id;
  if (NT_SUCCESS(nt.NtQueryInformationFile(handle, &status, &id, sizeof(id), kFileIdInformation))) {
    identity->volume = id.volume;
    identity->idLow = id.idLow;
    identity->idHigh = id.idHigh;
    identity->extended = true;
    return true;
  }
  // Before Windows 8, and on a file system that does not answer it: the 64-bit index on the
  // volume's 32-bit serial.
  LARGE_INTEGER index;
  VolumeInformation volume;
  if (nt.NtQueryVolumeInformationFile == nullptr ||
      !NT_SUCCESS(nt.NtQueryInformationFile(handle, &status, &index, sizeof(index),
                                            kFileInternalInformation)) ||
      !NT_SUCCESS(nt.NtQueryVolumeInformationFile(handle, &status, &volume, sizeof(volume),
                                                  kFileFsVolumeInformation)))
    return false;
  identity->volume = volume.serial;
  identity->idLow = static_cast<ULONGLONG>(index.QuadPart);
  identity->idHigh = 0;
  identity->extended = false;
  return true;
}

bool ReadPathIdentity(const RemovalCalls& nt, const wchar_t* path, FileIdentity* identity,
                      DWORD* attributes, bool linkItself) {
  return ReadPathIdentityWith(nt, path, identity, attributes, linkItself);
}

bool IsOnNetworkVolume(const RemovalCalls& nt, HANDLE handle, const wchar_t* drivePath) {
  // FILE_FS_DEVICE_INFORMATION: the device type, then its characteristics.
  struct DeviceInformation {
    ULONG type;
    ULONG characteristics;
  } device;
  const FS_INFORMATION_CLASS kFileFsDeviceInformation = static_cast<FS_INFORMATION_CLASS>(4);
  const ULONG kRemoteDevice = 0x10;  // FILE_REMOTE_DEVICE
  IO_STATUS_BLOCK status;
  if (nt.NtQueryVolumeInformationFile != nullptr &&
      NT_SUCCESS(nt.NtQueryVolumeInformationFile(handle, &status, &device, sizeof(device),
                                                 kFileFsDeviceInformation)) &&
      (device.characteristics & kRemoteDevice)) {
    return true;
  }
  // The final path names the volume whatever the spelling the handle was opened through
  // (Windows Vista and later): "\\?\UNC\server\share\..." or "\\?\X:\...".
  wchar_t root[] = {drivePath[0], L':', L'\\', L'\0'};
  const auto finalPath = nt.GetFinalPathNameByHandleW;
  wchar_t path[kLinePathChars];
  const DWORD chars =
      finalPath != nullptr ? finalPath(handle, path, kLinePathChars, VOLUME_NAME_DOS) : 0;
  if (chars > 0 && chars < static_cast<DWORD>(kLinePathChars)) {
    if (chars >= 8 && CompareFileNames(path, 8, L"\\\\?\\UNC\\", 8) == 0) return true;
    if (chars >= 6 && wcsncmp(path, L"\\\\?\\", 4) == 0 && path[5] == L':') root[0] = path[4];
  }
  return nt.GetDriveTypeW(root) == DRIVE_REMOTE;
}

struct LineageCache::Known {
  int path;  // in text_
  FileIdentity identity;
  DWORD attributes;
};

bool LineageCache::Find(const wchar_t* path, FileIdentity* identity, DWORD* attributes) const {
  const auto* known = static_cast<const Known*>(known_.get());
  for (int i = 0; i < count_; ++i) {
    if (lstrcmpW(static_cast<const wchar_t*>(text_.get()) + known[i].path, path) == 0) {
      *identity = known[i].identity;
      *attributes = known[i].attributes;
      return true;
    }
  }
  return false;
}

void LineageCache::Add(const wchar_t* path, const FileIdentity& identity, DWORD attributes) {
  const int chars = lstrlenW(path) + 1;
  if (!GrowHeapBlock(known_, &room_, count_, sizeof(Known)) ||
      !GrowHeapBlock(text_, &textRoom_, textUsed_, sizeof(wchar_t), chars)) {
    return;
  }
  lstrcpyW(static_cast<wchar_t*>(text_.get()) + textUsed_, path);
  static_cast<Known*>(known_.get())[count_++] = {textUsed_, identity, attributes};
  textUsed_ += chars;
}

bool FolderLineage::Read(const RemovalCalls& nt, HANDLE folder, const wchar_t* path,
                         LineageCache* known) {
  count_ = 0;
  topAttributes_ = 0;
  wchar_t handlePath[kHandlePathChars];
  FileIdentity folderIdentity;
  if (!IsPlainDrivePath(path) || nt.NtQueryInformationFile == nullptr ||
      !QueryHandlePath(nt, folder, handlePath) || handlePath[0] != L'\\' ||
      !ReadIdentity(nt, folder, &folderIdentity)) {
    return false;
  }
  // The drive the path names holds the folder unless a link among its ancestors led elsewhere.
  const wchar_t spelt[] = {L'\\', L'\\', L'?', L'\\', path[0], L':', L'\0'};
  if (ReadFrom(nt, spelt, handlePath, folderIdentity, known)) return true;
  // Any other drive of the folder's volume (by its serial, see SameVolume), then any mounted
  // volume (a mount point without a drive letter): the line is kept only where it ends at the
  // folder itself.
  const DWORD drives = nt.GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    const wchar_t root[] = {L'\\', L'\\', L'?', L'\\', static_cast<wchar_t>(L'A' + letter),
                            L':',  L'\\', L'\0'};
    FileIdentity rootIdentity;
    const UINT type = (drives & (1u << letter)) ? nt.GetDriveTypeW(root + 4) : DRIVE_NO_ROOT_DIR;
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN || type == DRIVE_REMOTE ||
        !ReadPathIdentityWith(nt, root, &rootIdentity, nullptr, true) ||
        !SameVolume(rootIdentity, folderIdentity)) {
      continue;
    }
    const wchar_t line[] = {L'\\', L'\\', L'?', L'\\', root[4], L':', L'\0'};
    if (ReadFrom(nt, line, handlePath, folderIdentity, known)) return true;
  }
  wchar_t volume[MAX_PATH];
  UniqueVolumeFind volumes(nt.FindFirstVolumeW(volume, MAX_PATH));
  if (!volumes) return false;
  do {
    FileIdentity rootIdentity;
    const int chars = lstrlenW(volume);
    if (chars < 2 || volume[chars - 1] != L'\\' ||
        !ReadPathIdentityWith(nt, volume, &rootIdentity, nullptr, true) ||
        !SameVolume(rootIdentity, folderIdentity)) {
      continue;
    }
    volume[chars - 1] = L'\0';
    if (ReadFrom(nt, volume, handlePath, folderIdentity, known)) return true;
  } while (nt.FindNextVolumeW(volumes.get(), volume, MAX_PATH));
  return false;
}

bool FolderLineage::ReadFrom(const RemovalCalls& nt, const wchar_t* root, const wchar_t* handlePath,
                             const FileIdentity& folder, LineageCache* known) {
  count_ = 0;
  topAttributes_ = 0;
  // Every folder of the line is opened under its exact name on that volume.
  wchar_t line[kLinePathChars];
  if (!FormatPath(line, kLinePathChars, L"%s%s", root, handlePath)) return false;
  const int prefixChars = lstrlenW(root);
  const int lineChars = lstrlenW(line);

  int folders = 1;
  for (const wchar_t* c = handlePath + 1; *c != L'\0'; ++c)
    if (*c == L'\\') ++folders;
  if (handlePath[1] != L'\0') ++folders;
  block_.reset(HeapAlloc(GetProcessHeap(), 0, folders * sizeof(FileIdentity)));
  if (!block_) return false;
  ids_ = static_cast<FileIdentity*>(block_.get());

  // The root, then each folder below it down to this one: opened without following a final
  // link, so each is the folder of that name itself.
  for (int end = prefixChars; end <= lineChars; ++end) {
    const bool isRoot = end == prefixChars;
    if (!isRoot && end < lineChars && line[end] != L'\\') continue;
    if (!isRoot && end == lineChars && handlePath[1] == L'\0') break;
    wchar_t prefix[kLinePathChars];
    lstrcpynW(prefix, line, end + 1);
    if (isRoot) lstrcatW(prefix, L"\\");
    DWORD attributes = 0;
    if (count_ >= folders) {
      count_ = 0;
      return false;
    }
    if (known == nullptr || !known->Find(prefix, &ids_[count_], &attributes)) {
      if (!ReadPathIdentityWith(nt, prefix, &ids_[count_], &attributes, true)) {
        count_ = 0;
        return false;
      }
      if (known != nullptr) known->Add(prefix, ids_[count_], attributes);
    }
    if (!SameVolume(ids_[count_], folder)) {
      count_ = 0;
      return false;
    }
    if (count_ == 1) topAttributes_ = attributes;
    ++count_;
  }
  // The line must end at the folder itself: a name changed meanwhile gives no lineage.
  if (count_ == 0 || !(self() == folder)) {
    count_ = 0;
    return false;
  }
  return true;
}

bool FolderLineage::ReadPath(const RemovalCalls& nt, const wchar_t* path, LineageCache* known) {
  count_ = 0;
  wchar_t full[kLinePathChars];
  if (!IsPlainDrivePath(path) || !FormatPath(full, kLinePathChars, L"\\\\?\\%s", path))
    return false;
  UniqueFile folder(nt.CreateFileW(full, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return folder && Read(nt, folder.get(), path, known);
}

bool FolderLineage::Contains(const FileIdentity& identity) const {
  for (int i = 0; i < count_; ++i)
    if (ids_[i] == identity) return true;
  return false;
}

}  // namespace tw
