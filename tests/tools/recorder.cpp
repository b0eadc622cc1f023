// Test tool: stands in for a program that the system opens (an installer package's "open" verb,
// or any program a test wants to observe). Appends its command line and working folder as UTF-8
// to the file named by TARNWICK_RECORD (C:\tw_test\recorder.log when unset) and ends with 0.
#include <windows.h>

#include <string>

namespace {
std::string Utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  wchar_t logPath[MAX_PATH] = L"C:\\tw_test\\recorder.log";
  GetEnvironmentVariableW(L"TARNWICK_RECORD", logPath, MAX_PATH);
  wchar_t directory[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, directory);
  std::string record = "cmd=" + Utf8(GetCommandLineW()) + "\ncwd=" + Utf8(directory) + "\n\n";
  // Several runs may append at once: retry while another holds the file.
  for (int attempt = 0; attempt < 200; ++attempt) {
    HANDLE file = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
      CloseHandle(file);
      break;
    }
    Sleep(10);
  }
  return 0;
}
