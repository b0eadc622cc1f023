// Launcher: registers (or removes) the program that starts when a user logs on.
#include <windows.h>
#include <stdio.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int showCommand) {
  wchar_t trace[1024] = {};
  _snwprintf(trace, 1024 - 1, L"<VoltMira><Launcher> nCmdShow = %d\n", showCommand);
  OutputDebugStringW(trace);
  return 0;
}
