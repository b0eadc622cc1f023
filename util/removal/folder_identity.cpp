#include "util/removal/folder_identity.h"

#include "util/base/bounded_format.h"
#include "util/removal/entry_handle.h"
#include "util/removal/path_forms.h"

namespace tw {
namespace {

const ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// "\\?\", a drive and a volume-relative path.
const int kLinePathChars = kHandlePathChars + 8;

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

bool ReadPathIdentity(const wchar_t* path, FileIdentity* identity, DWORD* attributes,
                      bool linkItself) {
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
  UniqueFile opened(CreateFileW(
      path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (linkItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  return opened && ReadIdentity(opened.get(), identity, attributes);
}

bool FolderLineage::Read(HANDLE folder, const wchar_t* path) {
  count_ = 0;
  topAttributes_ = 0;
  const NtFileCalls nt = NtFileCalls::Load();
  wchar_t handlePath[kHandlePathChars];
  FileIdentity folderIdentity;
  if (!IsPlainDrivePath(path) || nt.query == nullptr || !QueryHandlePath(nt, folder, handlePath) ||
      handlePath[0] != L'\\' || !ReadIdentity(folder, &folderIdentity)) {
    return false;
  }
  // The drive the path names holds the folder unless a link among its ancestors led elsewhere.
  const wchar_t spelt[] = {L'\\', L'\\', L'?', L'\\', path[0], L':', L'\0'};
  if (ReadFrom(spelt, handlePath, folderIdentity)) return true;
  // Any other drive of the folder's volume serial, then any mounted volume (a mount point
  // without a drive letter): the line is kept only where it ends at the folder itself.
  const DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    const wchar_t root[] = {L'\\', L'\\', L'?', L'\\', static_cast<wchar_t>(L'A' + letter),
                            L':',  L'\\', L'\0'};
    FileIdentity rootIdentity;
    const UINT type = (drives & (1u << letter)) ? GetDriveTypeW(root + 4) : DRIVE_NO_ROOT_DIR;
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN || type == DRIVE_REMOTE ||
        !ReadPathIdentity(root, &rootIdentity, nullptr, true) ||
        rootIdentity.volume != folderIdentity.volume) {
      continue;
    }
    const wchar_t line[] = {L'\\', L'\\', L'?', L'\\', root[4], L':', L'\0'};
    if (ReadFrom(line, handlePath, folderIdentity)) return true;
  }
  wchar_t volume[MAX_PATH];
  UniqueVolumeFind volumes(FindFirstVolumeW(volume, MAX_PATH));
  if (!volumes) return false;
  do {
    FileIdentity rootIdentity;
    const int chars = lstrlenW(volume);
    if (chars < 2 || volume[chars - 1] != L'\\' ||
        !ReadPathIdentity(volume, &rootIdentity, nullptr, true) ||
        rootIdentity.volume != folderIdentity.volume) {
      continue;
    }
    volume[chars - 1] = L'\0';
    if (ReadFrom(volume, handlePath, folderIdentity)) return true;
  } while (FindNextVolumeW(volumes.get(), volume, MAX_PATH));
  return false;
}

bool FolderLineage::ReadFrom(const wchar_t* root, const wchar_t* handlePath,
                             const FileIdentity& folder) {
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
    if (count_ >= folders || !ReadPathIdentity(prefix, &ids_[count_], &attributes, true) ||
        ids_[count_].volume != folder.volume) {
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

bool FolderLineage::ReadPath(const wchar_t* path) {
  count_ = 0;
  wchar_t full[kLinePathChars];
  if (!IsPlainDrivePath(path) || !FormatPath(full, kLinePathChars, L"\\\\?\\%s", path))
    return false;
  UniqueFile folder(CreateFileW(full, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return folder && Read(folder.get(), path);
}

bool FolderLineage::Contains(const FileIdentity& identity) const {
  for (int i = 0; i < count_; ++i)
    if (ids_[i] == identity) return true;
  return false;
}

}  // namespace tw
