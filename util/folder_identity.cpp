#include "util/folder_identity.h"

#include "util/bounded_format.h"
#include "util/entry_handle.h"
#include "util/protected_folders.h"

namespace tw {
namespace {

const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// "\\?\", a drive and a volume-relative path.
const int kLinePathChars = kHandlePathChars + 8;

// Opens path (any form CreateFileW takes) for reading attributes; a final link is followed
// unless flags say otherwise.
HANDLE OpenForIdentity(const wchar_t* path, DWORD flags) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}  // namespace

bool ReadIdentity(HANDLE handle, FileIdentity* identity, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->indexHigh = info.nFileIndexHigh;
  identity->indexLow = info.nFileIndexLow;
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return true;
}

bool FolderLineage::Read(HANDLE folder, const wchar_t* path) {
  count_ = 0;
  topAttributes_ = 0;
  const NtFileCalls nt = NtFileCalls::Load();
  wchar_t handlePath[kHandlePathChars];
  FileIdentity folderIdentity;
  if (!IsPlainDrivePath(path) || nt.query == nullptr ||
      !QueryHandlePath(nt, folder, handlePath) || handlePath[0] != L'\\' ||
      !ReadIdentity(folder, &folderIdentity)) {
    return false;
  }
  // Every folder of the line is opened under its exact name on the drive's own volume.
  wchar_t line[kLinePathChars];
  const wchar_t drive[] = {path[0], L':', L'\0'};
  if (!FormatPath(line, kLinePathChars, L"\\\\?\\%s%s", drive, handlePath)) return false;
  const int prefixChars = 6;  // "\\?\C:"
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
    const bool root = end == prefixChars;
    if (!root && end < lineChars && line[end] != L'\\') continue;
    if (!root && end == lineChars && handlePath[1] == L'\0') break;
    wchar_t prefix[kLinePathChars];
    lstrcpynW(prefix, line, end + 1);
    if (root) lstrcatW(prefix, L"\\");
    UniqueFile opened(OpenForIdentity(prefix, FILE_FLAG_OPEN_REPARSE_POINT));
    DWORD attributes = 0;
    if (!opened || count_ >= folders || !ReadIdentity(opened.get(), &ids_[count_], &attributes) ||
        ids_[count_].volume != folderIdentity.volume) {
      count_ = 0;
      return false;
    }
    if (count_ == 1) topAttributes_ = attributes;
    ++count_;
  }
  // The line must end at the folder itself: a name changed meanwhile gives no lineage.
  if (count_ == 0 || !(self() == folderIdentity)) {
    count_ = 0;
    return false;
  }
  return true;
}

bool FolderLineage::ReadPath(const wchar_t* path) {
  count_ = 0;
  wchar_t full[kLinePathChars];
  if (!IsPlainDrivePath(path) || !FormatPath(full, kLinePathChars, L"\\\\?\\%s", path))
    return false;
  UniqueFile folder(OpenForIdentity(full, 0));
  return folder && Read(folder.get(), path);
}

bool FolderLineage::Contains(const FileIdentity& identity) const {
  for (int i = 0; i < count_; ++i)
    if (ids_[i] == identity) return true;
  return false;
}

}  // namespace tw
