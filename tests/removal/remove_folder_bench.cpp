// Bench helper for bench/remove_folder.sh (not a test):
//   remove_folder_bench make <folder> <folders> <files per folder>   builds a tree of small files
//   remove_folder_bench remove <folder>                              RemoveFolder on it
// Prints nothing on success; exit code 1 when the tree could not be built or is still there.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "util/removal/folder_removal.h"

namespace {

int MakeTree(const wchar_t* root, int folders, int filesPerFolder) {
  if (!CreateDirectoryW(root, nullptr)) return 1;
  for (int folder = 0; folder < folders; ++folder) {
    wchar_t path[MAX_PATH];
    _snwprintf(path, MAX_PATH, L"%s\\folder%03d", root, folder);
    path[MAX_PATH - 1] = L'\0';
    if (!CreateDirectoryW(path, nullptr)) return 1;
    for (int file = 0; file < filesPerFolder; ++file) {
      wchar_t name[MAX_PATH];
      _snwprintf(name, MAX_PATH, L"%s\\file%04d.dat", path, file);
      name[MAX_PATH - 1] = L'\0';
      HANDLE handle = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return 1;
      DWORD written = 0;
      WriteFile(handle, "bench", 5, &written, nullptr);
      CloseHandle(handle);
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && lstrcmpW(argv[1], L"make") == 0)
    return MakeTree(argv[2], _wtoi(argv[3]), _wtoi(argv[4]));
  if (argc == 3 && lstrcmpW(argv[1], L"remove") == 0) {
    RemoveFolder(argv[2]);
    return GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
  }
  fwprintf(stderr,
           L"usage: remove_folder_bench make <folder> <folders> <files> | remove <folder>\n");
  return 2;
}
