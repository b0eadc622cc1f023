// Bench helper for bench/remove_folder.sh (not a test):
//   remove_folder_bench remove <folder>   RemoveFolder on it, then prints the process's peak
//                                         memory: "peak working set <KiB> KiB, peak private
//                                         <KiB> KiB"
// (bench/remove_folder.sh lays out the trees from the Linux side, faster than through Wine.)
// Exit code 1 when the tree is still there.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>

#include "util/removal/folder_removal.h"

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && lstrcmpW(argv[1], L"remove") == 0) {
    RemoveFolder(argv[2]);
    const bool gone = GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES;
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) {
      wprintf(L"peak working set %lu KiB, peak private %lu KiB\n",
              static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024),
              static_cast<unsigned long>(memory.PeakPagefileUsage / 1024));
    }
    return gone ? 0 : 1;
  }
  fwprintf(stderr, L"usage: remove_folder_bench remove <folder>\n");
  return 2;
}
