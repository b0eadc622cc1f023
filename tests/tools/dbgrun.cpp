// Runs a program under the test debugger loop and prints every debug string it writes, as it
// arrives, one per line on standard output (a string's own line end is not doubled).
//   dbgrun.exe <program> [arguments...]      exit code: the program's
#include <windows.h>
#include <stdio.h>

#include "appframe/winapp.h"
#include "tests/support/traced_process.h"

int wmain() {
  LPWSTR rest = AfxSkipProgramName(GetCommandLineW());
  if (rest == nullptr || *rest == L'\0') {
    fprintf(stderr, "usage: dbgrun <program> [arguments...]\n");
    return 2;
  }
  tw_test::TracedProcess process;
  process.setOnTrace([](const std::wstring& text) {
    std::wstring line = text;
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    char* utf8 = new char[n > 0 ? n : 1]();
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8, n, nullptr, nullptr);
    printf("  trace: %s\n", utf8);
    fflush(stdout);
    delete[] utf8;
  });
  if (!process.Start(rest)) {
    fprintf(stderr, "dbgrun: cannot start the program (error %lu)\n", GetLastError());
    return 1;
  }
  process.Wait(INFINITE);
  return static_cast<int>(process.exitCode());
}
