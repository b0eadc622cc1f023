// Demo tool: runs Setup as it runs right after an uninstall whose filter driver waits for a
// restart, and reads the one window Setup can show, its warning box.
//   driver_pending.exe <Setup.exe> <working folder> <signal file>
// Wine opens every service that exists, so "the service exists but cannot be opened" is made
// here as the end-to-end test makes it: Setup's OpenServiceW answers
// ERROR_SERVICE_MARKED_FOR_DELETE, from the debugger loop that also collects its trace. Prints
// (UTF-8) each trace line as it arrives ("trace: ..."), then the box as read from the window:
// its caption, its text, its buttons and where it lies on the screen ("box at X Y W H"). It then
// writes the signal file and leaves the box open until the file is gone (at most a minute), so
// that a picture of the screen can be taken, presses OK and waits for Setup's end.
// Exit code: 0 when the box showed and Setup ended, 1 otherwise, 2 for a wrong command line.
#include <windows.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include "tests/support/machine.h"
#include "tests/support/traced_process.h"

namespace {

const wchar_t kCaption[] = L"Please restart your computer first";
std::mutex g_printing;

void Print(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(g_printing);
  printf("%s\n", tw_test::Narrow(text).c_str());
  fflush(stdout);
}

// Each line of text after prefix; the last line end of a trace line is not repeated.
void PrintLines(const wchar_t* prefix, std::wstring text) {
  if (!text.empty() && text.back() == L'\n') text.pop_back();
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(L'\n', start);
    Print(prefix + text.substr(start, end - start));
    if (end == std::wstring::npos) return;
    start = end + 1;
  }
}

BOOL CALLBACK PrintButton(HWND child, LPARAM) {
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  if (lstrcmpiW(className, L"Button") == 0) {
    wchar_t text[64] = {};
    GetWindowTextW(child, text, 64);
    Print(std::wstring(L"box button: \"") + text + L"\"");
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: driver_pending.exe <Setup.exe> <working folder> <signal file>\n");
    return 2;
  }
  const std::wstring signal = argv[3];
  tw_test::TracedProcess setup;
  setup.setOnTrace([](const std::wstring& line) { PrintLines(L"trace: ", line); });
  // OpenServiceW takes three arguments: 12 bytes off the stack of the 32-bit program.
  if (!setup.Start(L"\"" + std::wstring(argv[1]) + L"\" /qn", argv[2],
                   {{"ADVAPI32.dll", "OpenServiceW", 0, ERROR_SERVICE_MARKED_FOR_DELETE, 3 * 4}})) {
    Print(L"Setup did not start");
    return 1;
  }
  HWND box = nullptr;
  if (!tw_test::WaitFor([&] { return (box = FindWindowW(nullptr, kCaption)) != nullptr; }, 30000)) {
    Print(L"no warning box within 30 s");
    setup.Kill();
    return 1;
  }
  // The box fills in its text and buttons as it is made: read it once it is visible.
  tw_test::WaitFor([&] { return IsWindowVisible(box) != FALSE; }, 5000);
  wchar_t caption[128] = {};
  GetWindowTextW(box, caption, 128);
  wchar_t text[512] = {};
  GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 512);
  Print(std::wstring(L"box caption: \"") + caption + L"\"");
  PrintLines(L"box text: ", text);
  EnumChildWindows(box, PrintButton, 0);
  RECT rect = {};
  GetWindowRect(box, &rect);
  wchar_t where[96];
  wsprintfW(where, L"box at %ld %ld %ld %ld", rect.left, rect.top, rect.right - rect.left,
            rect.bottom - rect.top);
  Print(where);

  tw_test::WriteTextFile(signal, "box shown\n");
  tw_test::WaitFor([&] { return !tw_test::FileExists(signal); }, 60000);
  DeleteFileW(signal.c_str());
  Print(L"pressing OK");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  if (!setup.Wait(30000)) {
    Print(L"Setup did not end within 30 s of OK");
    setup.Kill();
    return 1;
  }
  wchar_t end[96];
  wsprintfW(end,
            L"Setup ended, exit code %lu; OpenServiceW answered the pending removal %d time(s)",
            setup.exitCode(), setup.failureHits().empty() ? 0 : setup.failureHits()[0]);
  Print(end);
  return 0;
}
