// dbgrun: the support tool that shows what a program writes to the debugger, Setup's trace.
//   dbgrun.exe <program> [arguments...]
// Starts the program as its debugger and prints each debug string it writes, as it arrives, on
// a line of its own (the string's own line end is not doubled): to the console as it is, to a
// file or pipe as UTF-8. Exit code: the program's; 2 for a wrong command line; 1 when the program
// cannot be started. Setup asks to run as administrator, and so dbgrun must be started from an
// elevated command prompt for it.
#include <windows.h>

#include "appframe/winapp.h"
#include "util/base/handles.h"
#include "util/base/system_function.h"

namespace {

// Longest debug string shown, in characters (Setup's lines are far shorter); more is cut.
const DWORD kMaxStringChars = 4096;
const DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED

using WaitForDebugEventFn = BOOL(WINAPI*)(LPDEBUG_EVENT, DWORD);

// Writes text whole to the standard stream `which`: through the console as UTF-16 when it is
// one, else as UTF-8 bytes.
void Write(DWORD which, const wchar_t* text, int chars) {
  HANDLE stream = GetStdHandle(which);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE || chars <= 0) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(stream, &mode)) {
    WriteConsoleW(stream, text, static_cast<DWORD>(chars), &written, nullptr);
    return;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, chars, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  tw::UniqueHeapMem utf8(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(bytes)));
  if (!utf8) return;
  char* data = static_cast<char*>(utf8.get());
  WideCharToMultiByte(CP_UTF8, 0, text, chars, data, bytes, nullptr, nullptr);
  WriteFile(stream, data, static_cast<DWORD>(bytes), &written, nullptr);
}

void WriteError(const wchar_t* text) { Write(STD_ERROR_HANDLE, text, lstrlenW(text)); }

// Prints one debug string of the process: read in the form it was sent (a wide string, or an
// ANSI one in the system's code page, as the platform chooses), without its closing line end,
// followed by one.
void PrintDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const DWORD units =
      info.nDebugStringLength < kMaxStringChars ? info.nDebugStringLength : kMaxStringChars;
  // Room for the string, its conversion and a line end.
  tw::UniqueHeapMem block(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (units + 2) * (sizeof(wchar_t) + 1)));
  if (!block || units == 0) return;
  wchar_t* text = static_cast<wchar_t*>(block.get());
  SIZE_T got = 0;
  if (info.fUnicode) {
    // The length is counted in characters on some systems and in bytes on others: read what
    // can be read of the larger, and the string ends at its terminator.
    if (!ReadProcessMemory(process, info.lpDebugStringData, text, units * sizeof(wchar_t), &got))
      ReadProcessMemory(process, info.lpDebugStringData, text, units, &got);
  } else {
    char* ansi = reinterpret_cast<char*>(text + units + 2);
    ReadProcessMemory(process, info.lpDebugStringData, ansi, units, &got);
    ansi[units] = '\0';
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, text, static_cast<int>(units + 1));
  }
  text[units] = L'\0';
  int chars = lstrlenW(text);
  while (chars > 0 && (text[chars - 1] == L'\n' || text[chars - 1] == L'\r')) --chars;
  text[chars++] = L'\n';
  Write(STD_OUTPUT_HANDLE, text, chars);
}

// Runs the debugger loop until the process ends; returns its exit code.
DWORD Follow(HANDLE process) {
  // Windows 10 and later hand wide strings as they were written only through the Ex form.
  auto wait = tw::SystemFunction<WaitForDebugEventFn>("WaitForDebugEventEx");
  if (wait == nullptr) wait = &WaitForDebugEvent;
  for (;;) {
    DEBUG_EVENT event = {};
    if (!wait(&event, INFINITE)) return 1;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT: PrintDebugString(process, event.u.DebugString); break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's breakpoint goes on; every other exception is the program's to handle.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT: {
        const DWORD code = event.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return code;
      }
      default: break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

}  // namespace

int wmain() {
  LPWSTR rest = AfxSkipProgramName(GetCommandLineW());
  if (rest == nullptr || *rest == L'\0') {
    WriteError(
        L"usage: dbgrun <program> [arguments...]\n"
        L"Prints the program's debug output (Setup's trace) as it arrives.\n");
    return 2;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  // The rest of dbgrun's own command line, exactly as typed, is the program's.
  if (!CreateProcessW(nullptr, rest, nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &startup, &started)) {
    const DWORD error = GetLastError();
    if (error == kElevationRequired) {
      WriteError(
          L"dbgrun: the program asks to run as administrator: start dbgrun from a command "
          L"prompt opened with \"Run as administrator\"\n");
    } else {
      wchar_t line[128];
      wsprintfW(line, L"dbgrun: cannot start the program (error %lu)\n", error);
      WriteError(line);
    }
    return 1;
  }
  tw::UniqueKernelHandle process(started.hProcess);
  tw::UniqueKernelHandle thread(started.hThread);
  return static_cast<int>(Follow(process.get()));
}
