// Test tool: a process that does nothing but wait, under whatever name a test copies it to.
//   idle.exe [milliseconds [exit code]]
// Ends after the given time with the given exit code (default 7, so that an ending of its own is
// told apart from a termination with code 0); without arguments it waits until it is terminated.
// When the environment names an event in TW_IDLE_READY_EVENT, it sets that event first: the
// program is then loaded and running, so its modules can be read from outside.
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  wchar_t readyEvent[128] = {};
  const DWORD length = GetEnvironmentVariableW(L"TW_IDLE_READY_EVENT", readyEvent, 128);
  if (length > 0 && length < 128) {
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent);
    if (ready != nullptr) {
      SetEvent(ready);
      CloseHandle(ready);
    }
  }
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) {
    Sleep(INFINITE);
    return 0;
  }
  Sleep(static_cast<DWORD>(_wtoi(argv[1])));
  return argc > 2 ? _wtoi(argv[2]) : 7;
}
