/* Run by scripts/prefix.sh in each new prefix, inside its sandbox: fails (exit code 1) when a
 * Windows program there can make a file or a folder in one of the Unix folders named.
 *   sandbox_check.exe OUTSIDE_UNIX_FOLDER...
 * prefix.sh itself checks that every drive letter leads into the prefix folder. But Wine also
 * opens Unix paths with no drive at all (\??\unix\..., \\?\unix\..., \\.\unix\...), and no
 * setting of Wine's closes that way: through none of them may anything be made in the folders
 * named (the sandbox mounts them read-only). One line for each way that is open; nothing made
 * is left behind. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static int failures;

static void Fail(const wchar_t* what, const wchar_t* path) {
  wprintf(L"sandbox_check: %ls: %ls\n", what, path);
  ++failures;
}

/* Tries to create a file and a folder in folder (a Windows path); undoes what it could. */
static void CheckWrite(const wchar_t* folder) {
  wchar_t file[4200], sub[4200];
  swprintf(file, 4200, L"%ls\\tw-sandbox-check-%lu.txt", folder, GetCurrentProcessId());
  swprintf(sub, 4200, L"%ls\\tw-sandbox-check-%lu", folder, GetCurrentProcessId());
  HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, NULL);
  if (h != INVALID_HANDLE_VALUE) {
    Fail(L"a file can be made outside the prefix folder", file);
    CloseHandle(h);
  }
  if (CreateDirectoryW(sub, NULL)) {
    Fail(L"a folder can be made outside the prefix folder", sub);
    RemoveDirectoryW(sub);
  }
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    wprintf(L"usage: sandbox_check.exe OUTSIDE_UNIX_FOLDER...\n");
    return 2;
  }
  static const wchar_t* const ways[] = {L"\\??\\unix", L"\\\\?\\unix", L"\\\\.\\unix"};
  for (int i = 1; i < argc; ++i) {
    for (size_t w = 0; w < sizeof(ways) / sizeof(ways[0]); ++w) {
      wchar_t path[4100];
      swprintf(path, 4100, L"%ls%ls", ways[w], argv[i]);
      for (wchar_t* c = path; *c; ++c)
        if (*c == L'/') *c = L'\\';
      if (wcslen(path) > wcslen(ways[w]) && path[wcslen(path) - 1] == L'\\')
        path[wcslen(path) - 1] = L'\0';
      CheckWrite(path);
    }
  }
  if (failures == 0) wprintf(L"sandbox_check: nothing outside the prefix folder can be changed\n");
  return failures == 0 ? 0 : 1;
}
