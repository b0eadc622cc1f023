// Test tool: a program with one top-level window that records a registered window message.
//   window_probe.exe <message name> <record file> [exit]
// Registers <message name>, creates its (hidden) top-level window, writes "ready\n" to the record
// file, and appends "received <wParam> <lParam>\n" for each such message it gets. With "exit" it
// ends after the first one; otherwise it runs until it is terminated.
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

namespace {
UINT g_message = 0;
const wchar_t* g_record = nullptr;
bool g_exitOnMessage = false;

void Append(const char* text) {
  HANDLE file = CreateFileW(g_record, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, lstrlenA(text), &written, nullptr);
  CloseHandle(file);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_message != 0 && message == g_message) {
    char line[96];
    wsprintfA(line, "received %lu %ld\n", static_cast<unsigned long>(wParam),
              static_cast<long>(lParam));
    Append(line);
    if (g_exitOnMessage) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
  g_message = RegisterWindowMessageW(argv[1]);
  g_record = argv[2];
  g_exitOnMessage = argc > 3 && lstrcmpiW(argv[3], L"exit") == 0;

  WNDCLASSW wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"TarnwickWindowProbe";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(wc.lpszClassName, L"Tarnwick window probe", WS_OVERLAPPEDWINDOW, 0, 0,
                              100, 100, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    Append("no window\n");
    return 3;
  }
  Append("ready\n");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
