// Another product's program built on the utility library, as tests/package builds it: once
// against the installed package (find_package) and once with this tree added as a subdirectory.
// It names the headers as such a product does and uses one function of every job; the removal
// and the cipher, which change the machine, are linked but not called.
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "util/base/bounded_format.h"
#include "util/base/debug_trace.h"
#include "util/cipher/file_cipher.h"
#include "util/eventlog/log_entry.h"
#include "util/platform/winver.h"
#include "util/process/process.h"
#include "util/removal/folder_removal.h"
#include "util/sysinfo/smbios_walk.h"

int wmain() {
  // The product's own tag on the library's trace lines.
  SetDebugTraceTag(L"<PackageConsumer> ");
  wchar_t path[32];
  if (!FormatPath(path, 32, L"%s\\%s", L"C:\\Orvane", L"Volt Mira") ||
      wcscmp(path, L"C:\\Orvane\\Volt Mira") != 0) {
    puts("consumer: FormatPath failed");
    return 1;
  }
  char text[] = "Volt Mira   ";
  TrimTrailingSpaces(text);
  const wchar_t* const texts[] = {L"Mira"};
  wchar_t line[64];
  if (strcmp(text, "Volt Mira") != 0 || ExpandLogFormat(line, 64, L"Volt %1", texts, 1) <= 0 ||
      Proc_IsRunning(L"no-such-program-here.exe")) {
    puts("consumer: a library call gave the wrong answer");
    return 1;
  }
  volatile const void* linked[] = {reinterpret_cast<const void*>(&RemoveFolder),
                                   reinterpret_cast<const void*>(&File_Encrypt)};
  printf("consumer: ok (Vista or later: %d, %d functions linked)\n", IsVistaOrLater(),
         static_cast<int>(sizeof linked / sizeof linked[0]));
  return 0;
}
