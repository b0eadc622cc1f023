// dbgrun: the support tool that shows what a program writes to the debugger, Setup's trace.
//   dbgrun.exe [/msilog] <program> [arguments...]
// Starts the program as its debugger and prints a header (the start's date and time, dbgrun's and
// the program's file version, Windows' version, the command line), then each debug string the
// program writes, as it arrives, on a line of its own behind the seconds since the start (the
// string's own line end is not doubled), and last the program's exit code: to the console as it
// is, to a file or pipe as UTF-8. Ctrl+C, Ctrl+Break or closing the console detach the debugger
// and leave the program running; so does ending dbgrun any other way.
// /msilog switches on the Windows Installer's logging policy for the run, puts it back exactly as
// it was found afterwards, and copies the installer logs written during the run (MSI*.LOG in the
// temporary folders) into the folder of the capture (the file standard output goes to; else the
// current folder).
// Exit code: the program's; 2 for a wrong command line; 1 when the program cannot be started (or
// the policy not switched on); 3 when dbgrun detached and the program goes on. Setup asks to run
// as administrator, and so dbgrun must be started from an elevated command prompt for it.
#include <windows.h>

#include "util/base/command_line.h"
#include "util/base/file_names.h"
#include "util/base/handles.h"
#include "util/base/system_function.h"
#include "util/base/text_compare.h"
#include "util/process/debug_string.h"

namespace {

// Longest debug string shown, in characters (Setup's lines are far shorter); more is cut.
const DWORD kMaxStringChars = 4096;
const DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED
const DWORD kExitDetached = 3;
// How often the debugger loop looks whether it is asked to detach, in milliseconds.
const DWORD kPollMs = 100;
// Paths dbgrun forms itself (the program's, a log's, the capture's folder), in characters.
const DWORD kPathChars = 1024;

using WaitForDebugEventFn = BOOL(WINAPI*)(LPDEBUG_EVENT, DWORD);
using QueryFullProcessImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using GetFinalPathNameByHandleFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using RegDeleteKeyExFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// Set by the console's Ctrl+C, Ctrl+Break or close: the debugger loop then detaches.
HANDLE g_detach = nullptr;
// Set once dbgrun has detached and put back what it changed: closing the console waits for it.
HANDLE g_done = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  SetEvent(g_detach);
  // After closing, logging off or shutting down the system ends dbgrun when this returns.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) WaitForSingleObject(g_done, 4000);
  return TRUE;
}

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
void Print(const wchar_t* text) { Write(STD_OUTPUT_HANDLE, text, lstrlenW(text)); }

// The time since dbgrun started the program, for each line it prints.
class Clock {
 public:
  Clock() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  // Prints the seconds since the start with their milliseconds, right-aligned: "  61.042  ".
  void PrintElapsed() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const ULONGLONG ms =
        frequency_.QuadPart > 0
            ? static_cast<ULONGLONG>(now.QuadPart - start_.QuadPart) * 1000 / frequency_.QuadPart
            : 0;
    wchar_t text[32];
    wsprintfW(text, L"%6lu.%03lu  ", static_cast<DWORD>(ms / 1000), static_cast<DWORD>(ms % 1000));
    Print(text);
  }

 private:
  LARGE_INTEGER frequency_ = {};
  LARGE_INTEGER start_ = {};
};

// Writes the file version of the program at path ("1.0.0.10") into out (64 characters); false
// when it has no version resource.
bool FileVersion(const wchar_t* path, wchar_t* out) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  tw::UniqueHeapMem block(size ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT bytes = 0;
  if (!block || !GetFileVersionInfoW(path, 0, size, block.get()) ||
      !VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&fixed), &bytes) ||
      bytes < sizeof(VS_FIXEDFILEINFO))
    return false;
  wsprintfW(out, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
            HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  return true;
}

// Prints "<label><path>, file version <version>" (or ", no version resource") and a line end.
void PrintFileLine(const wchar_t* label, const wchar_t* path) {
  wchar_t version[64];
  Print(label);
  Print(path);
  if (FileVersion(path, version)) {
    Print(L", file version ");
    Print(version);
  } else {
    Print(L", no version resource");
  }
  Print(L"\n");
}

// The path of the program the process runs; where the system cannot tell (before Vista), the
// first word of its command line, as typed.
void ProgramPath(HANDLE process, const wchar_t* commandLine, wchar_t* out) {
  auto query = tw::SystemFunction<QueryFullProcessImageNameFn>("QueryFullProcessImageNameW");
  DWORD chars = kPathChars;
  if (query != nullptr && query(process, 0, out, &chars)) return;
  DWORD at = 0;
  bool quoted = false;
  for (const wchar_t* c = commandLine; *c != L'\0' && at + 1 < kPathChars; ++c) {
    if (*c == L'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && *c <= L' ') break;
    out[at++] = *c;
  }
  out[at] = L'\0';
}

// Prints the header: when, which dbgrun and program, which Windows, which command line.
void PrintHeader(HANDLE process, const wchar_t* commandLine) {
  wchar_t line[256];
  wchar_t path[kPathChars];
  SYSTEMTIME now;
  GetLocalTime(&now);
  TIME_ZONE_INFORMATION zone = {};
  LONG bias = 0;
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_STANDARD: bias = zone.Bias + zone.StandardBias; break;
    case TIME_ZONE_ID_DAYLIGHT: bias = zone.Bias + zone.DaylightBias; break;
    case TIME_ZONE_ID_UNKNOWN: bias = zone.Bias; break;
    default: break;
  }
  const LONG east = -bias;  // minutes ahead of UTC
  const LONG minutes = east < 0 ? -east : east;
  wsprintfW(line, L"started:      %04u-%02u-%02u %02u:%02u:%02u UTC%c%02ld:%02ld\n", now.wYear,
            now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, east < 0 ? L'-' : L'+',
            minutes / 60, minutes % 60);
  Print(line);
  if (GetModuleFileNameW(nullptr, path, kPathChars) < kPathChars)
    PrintFileLine(L"dbgrun:       ", path);
  ProgramPath(process, commandLine, path);
  PrintFileLine(L"program:      ", path);

  // Windows' own version: RtlGetVersion is not shimmed to the version a program is made for.
  OSVERSIONINFOEXW os = {};
  os.dwOSVersionInfoSize = sizeof(os);
  auto rtlGetVersion = tw::SystemFunction<RtlGetVersionFn>("RtlGetVersion", L"ntdll.dll");
  if (rtlGetVersion == nullptr || rtlGetVersion(reinterpret_cast<OSVERSIONINFOW*>(&os)) != 0)
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&os));
#ifdef _WIN64
  const bool wide = true;
#else
  BOOL wow64 = FALSE;
  auto isWow64 = tw::SystemFunction<IsWow64ProcessFn>("IsWow64Process");
  const bool wide = isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) && wow64;
#endif
  wsprintfW(line, L"Windows:      %lu.%lu.%lu%s%s, %s\n", os.dwMajorVersion, os.dwMinorVersion,
            os.dwBuildNumber, os.szCSDVersion[0] ? L" " : L"", os.szCSDVersion,
            wide ? L"64-bit" : L"32-bit");
  Print(line);
  Print(L"command line: ");
  Print(commandLine);
  Print(L"\n");
}

// The Windows Installer's logging policy (HKLM\Software\Policies\Microsoft\Windows\Installer,
// value Logging): switched on for one run, then put back exactly as it was found: a value that
// was there with its type and data, an absent one deleted, keys that dbgrun made removed again.
// The 64-bit view on 64-bit Windows, where the Installer service reads it (Windows shares the
// key between both views).
class InstallerLogging {
 public:
  InstallerLogging() = default;
  InstallerLogging(const InstallerLogging&) = delete;
  InstallerLogging& operator=(const InstallerLogging&) = delete;
  ~InstallerLogging() { Restore(); }

  // Switches the policy on ("voicewarmupx": every kind of entry, flushed line by line). Returns 0
  // or the error of the registry call that failed; on failure nothing stays changed.
  LONG SwitchOn() {
    const wchar_t* const kLevels[kLevelCount] = {
        L"Software\\Policies", L"Software\\Policies\\Microsoft",
        L"Software\\Policies\\Microsoft\\Windows",
        L"Software\\Policies\\Microsoft\\Windows\\Installer"};
    LONG error = ERROR_SUCCESS;
    for (int i = 0; i < kLevelCount && error == ERROR_SUCCESS; ++i) {
      DWORD disposition = 0;
      error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLevels[i], 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              key_.put(), &disposition);
      levels_[i] = kLevels[i];
      created_[i] = error == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    }
    if (error == ERROR_SUCCESS) error = Save();
    if (error == ERROR_SUCCESS) {
      active_ = true;
      static const wchar_t kOn[] = L"voicewarmupx";
      error = RegSetValueExW(key_.get(), kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(kOn),
                             sizeof(kOn));
    }
    if (error != ERROR_SUCCESS) Restore();
    return error;
  }

  // Prints what was found: "installer logging: on for this run (before: <what>)".
  void PrintFound() const {
    wchar_t line[160];
    Print(L"installer logging: on for this run (before: ");
    if (!found_) {
      Print(L"not set)\n");
      return;
    }
    const wchar_t* text = static_cast<const wchar_t*>(data_.get());
    if (type_ == REG_SZ && size_ >= sizeof(wchar_t) && size_ % sizeof(wchar_t) == 0 &&
        size_ <= 64 * sizeof(wchar_t) && text[size_ / sizeof(wchar_t) - 1] == L'\0') {
      wsprintfW(line, L"\"%s\")\n", text);
    } else {
      wsprintfW(line, L"value of type %lu, %lu bytes)\n", type_, size_);
    }
    Print(line);
  }

  // Puts the policy back as it was found; does nothing after the first call or a failed start.
  void Restore() {
    if (active_) {
      active_ = false;
      if (found_) {
        RegSetValueExW(key_.get(), kValue, 0, type_, static_cast<const BYTE*>(data_.get()), size_);
      } else {
        RegDeleteValueW(key_.get(), kValue);
      }
    }
    key_.reset();
    auto deleteKey = tw::SystemFunction<RegDeleteKeyExFn>("RegDeleteKeyExW", L"advapi32.dll");
    for (int i = kLevelCount - 1; i >= 0; --i) {
      if (!created_[i]) continue;
      created_[i] = false;
      const LONG error = deleteKey != nullptr
                             ? deleteKey(HKEY_LOCAL_MACHINE, levels_[i], KEY_WOW64_64KEY, 0)
                             : RegDeleteKeyW(HKEY_LOCAL_MACHINE, levels_[i]);
      if (error != ERROR_SUCCESS) break;  // no longer empty: someone else's now
    }
  }

 private:
  static const int kLevelCount = 4;
  static constexpr const wchar_t* kValue = L"Logging";

  // Keeps the value as found (type and data, any size); found_ false when it is absent.
  LONG Save() {
    for (;;) {
      DWORD size = 0;
      LONG error = RegQueryValueExW(key_.get(), kValue, nullptr, &type_, nullptr, &size);
      if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
      if (error != ERROR_SUCCESS) return error;
      data_.reset(HeapAlloc(GetProcessHeap(), 0, size + 1));
      if (!data_) return ERROR_NOT_ENOUGH_MEMORY;
      size_ = size;
      error = RegQueryValueExW(key_.get(), kValue, nullptr, &type_, static_cast<BYTE*>(data_.get()),
                               &size_);
      if (error == ERROR_MORE_DATA) continue;  // it grew in between
      found_ = error == ERROR_SUCCESS;
      return error;
    }
  }

  tw::UniqueKey key_;
  const wchar_t* levels_[kLevelCount] = {};
  bool created_[kLevelCount] = {};
  bool active_ = false;
  bool found_ = false;
  DWORD type_ = 0;
  DWORD size_ = 0;
  tw::UniqueHeapMem data_;
};

// The folder the capture goes to, with a trailing backslash: the folder of the file standard
// output is written to, else (a console, a pipe, a system before Vista) the current folder.
void CaptureFolder(wchar_t* out) {
  out[0] = L'\0';
  HANDLE stream = GetStdHandle(STD_OUTPUT_HANDLE);
  auto finalPath = tw::SystemFunction<GetFinalPathNameByHandleFn>("GetFinalPathNameByHandleW");
  DWORD chars = 0;
  if (stream != nullptr && stream != INVALID_HANDLE_VALUE &&
      GetFileType(stream) == FILE_TYPE_DISK && finalPath != nullptr) {
    chars = finalPath(stream, out, kPathChars, 0);
    if (chars >= kPathChars) chars = 0;
    out[chars] = L'\0';
    // "\\?\C:\..." is "C:\...", "\\?\UNC\server\..." is "\\server\...".
    if (chars > 8 && tw::CompareFileNames(out, 8, L"\\\\?\\UNC\\", 8) == 0) {
      MoveMemory(out + 2, out + 8, (chars - 7) * sizeof(wchar_t));
    } else if (chars > 4 && out[0] == L'\\' && out[1] == L'\\' && out[2] == L'?' &&
               out[3] == L'\\') {
      MoveMemory(out, out + 4, (chars - 3) * sizeof(wchar_t));
    }
    wchar_t* slash = nullptr;
    for (wchar_t* c = out; *c != L'\0'; ++c)
      if (*c == L'\\') slash = c;
    if (slash != nullptr) slash[1] = L'\0';
  }
  if (out[0] == L'\0') {
    chars = GetCurrentDirectoryW(kPathChars - 1, out);
    if (chars == 0 || chars >= kPathChars - 1) chars = 0;
    out[chars] = L'\0';
    if (chars > 0 && out[chars - 1] != L'\\') lstrcatW(out, L"\\");
  }
}

// Copies the installer logs written since `since` (MSI*.LOG in folder, which ends in a
// backslash) into the capture's folder, one line each; returns how many it found.
int CopyLogs(const wchar_t* folder, const FILETIME& since, const wchar_t* capture) {
  wchar_t pattern[kPathChars];
  if (lstrlenW(folder) + 12 >= static_cast<int>(kPathChars)) return 0;
  lstrcpyW(pattern, folder);
  lstrcatW(pattern, L"MSI*.LOG");
  WIN32_FIND_DATAW found;
  tw::UniqueFind find(FindFirstFileW(pattern, &found));
  if (!find) return 0;
  int count = 0;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        CompareFileTime(&found.ftLastWriteTime, &since) < 0)
      continue;
    wchar_t from[kPathChars];
    wchar_t to[kPathChars];
    const int name = lstrlenW(found.cFileName);
    if (lstrlenW(folder) + name >= static_cast<int>(kPathChars) ||
        lstrlenW(capture) + name >= static_cast<int>(kPathChars))
      continue;
    lstrcpyW(from, folder);
    lstrcatW(from, found.cFileName);
    lstrcpyW(to, capture);
    lstrcatW(to, found.cFileName);
    ++count;
    wchar_t line[64];
    Print(L"installer log: ");
    if (tw::SameFileName(from, to) || CopyFileW(from, to, FALSE)) {
      Print(to);
      Print(L"\n");
      continue;
    }
    const DWORD error = GetLastError();
    Print(from);
    wsprintfW(line, L" (not copied: error %lu)\n", error);
    Print(line);
  } while (FindNextFileW(find.get(), &found));
  return count;
}

// Copies the installer logs of the run from the user's and the system's temporary folder.
void CollectLogs(const FILETIME& since) {
  wchar_t capture[kPathChars];
  wchar_t user[kPathChars];
  wchar_t system[kPathChars];
  CaptureFolder(capture);
  DWORD chars = GetTempPathW(kPathChars, user);
  if (chars == 0 || chars >= kPathChars) user[0] = L'\0';
  chars = GetWindowsDirectoryW(system, kPathChars - 6);
  if (chars == 0 || chars >= kPathChars - 6) {
    system[0] = L'\0';
  } else {
    lstrcatW(system, system[chars - 1] == L'\\' ? L"Temp\\" : L"\\Temp\\");
  }
  int count = user[0] ? CopyLogs(user, since, capture) : 0;
  if (system[0] && !tw::SameFileName(system, user)) count += CopyLogs(system, since, capture);
  if (count == 0) Print(L"installer log: none was written during the run\n");
}

// Prints one debug string of the process (tw::ReadDebugString), without its closing line end,
// followed by one.
void PrintDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const DWORD units =
      info.nDebugStringLength < kMaxStringChars ? info.nDebugStringLength : kMaxStringChars;
  // Room for the string and a line end.
  tw::UniqueHeapMem block(HeapAlloc(GetProcessHeap(), 0, (units + 2) * sizeof(wchar_t)));
  if (!block || units == 0) return;
  wchar_t* text = static_cast<wchar_t*>(block.get());
  int chars = static_cast<int>(tw::ReadDebugString(process, info, text, units));
  while (chars > 0 && (text[chars - 1] == L'\n' || text[chars - 1] == L'\r')) --chars;
  text[chars++] = L'\n';
  Write(STD_OUTPUT_HANDLE, text, chars);
}

// Runs the debugger loop until the process ends, printing each line behind its time and last the
// exit code; returns that code. Asked to detach (g_detach), it lets the process go on without
// a debugger and returns kExitDetached.
DWORD Follow(HANDLE process, DWORD processId, const Clock& clock) {
  // Windows 10 and later hand wide strings as they were written only through the Ex form.
  auto wait = tw::SystemFunction<WaitForDebugEventFn>("WaitForDebugEventEx");
  if (wait == nullptr) wait = &WaitForDebugEvent;
  wchar_t line[96];
  for (;;) {
    DEBUG_EVENT event = {};
    if (!wait(&event, kPollMs)) {
      if (GetLastError() != ERROR_SEM_TIMEOUT) return 1;
      if (WaitForSingleObject(g_detach, 0) != WAIT_OBJECT_0) continue;
      const BOOL detached = DebugActiveProcessStop(processId);
      clock.PrintElapsed();
      if (detached) {
        Print(L"dbgrun: detached, the program goes on without the debugger\n");
      } else {
        wsprintfW(line, L"dbgrun: could not detach (error %lu), the program goes on\n",
                  GetLastError());
        Print(line);
      }
      return kExitDetached;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        clock.PrintElapsed();
        PrintDebugString(process, event.u.DebugString);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's breakpoint goes on; every other exception is the program's to handle.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT: {
        const DWORD code = event.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        clock.PrintElapsed();
        wsprintfW(line, L"dbgrun: exit code %lu\n", code);
        Print(line);
        return code;
      }
      default: break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

// When rest starts with the option (any case) as a word of its own, the text behind it and its
// blanks; else null.
LPWSTR SkipOption(LPWSTR rest, const wchar_t* option) {
  const int chars = lstrlenW(option);
  if (lstrlenW(rest) < chars || rest[chars] > L' ' ||
      !tw::EqualTextIgnoringCase(rest, chars, option, chars))
    return nullptr;
  rest += chars;
  while (*rest != L'\0' && *rest <= L' ') ++rest;
  return rest;
}

}  // namespace

int wmain() {
  LPWSTR rest = tw::SkipProgramName(GetCommandLineW());
  LPWSTR behind = rest != nullptr ? SkipOption(rest, L"/msilog") : nullptr;
  const bool msiLog = behind != nullptr;
  if (msiLog) rest = behind;
  if (rest == nullptr || *rest == L'\0') {
    WriteError(
        L"usage: dbgrun <program> [arguments...]\n"
        L"       dbgrun /msilog <program> [arguments...]\n"
        L"Prints the program's debug output (Setup's trace) as it arrives; /msilog also has the\n"
        L"Windows Installer log each of its runs and copies those logs next to the output.\n");
    return 2;
  }
  g_detach = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  tw::UniqueKernelHandle detachOwner(g_detach);
  tw::UniqueKernelHandle doneOwner(g_done);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);

  InstallerLogging logging;
  FILETIME since = {};
  GetSystemTimeAsFileTime(&since);
  if (msiLog) {
    const LONG error = logging.SwitchOn();
    if (error != ERROR_SUCCESS) {
      wchar_t line[192];
      wsprintfW(line,
                L"dbgrun: cannot switch on the Windows Installer's logging (error %ld): start "
                L"dbgrun from a command prompt opened with \"Run as administrator\"\n",
                error);
      WriteError(line);
      return 1;
    }
  }
  const Clock clock;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  // The rest of dbgrun's own command line, exactly as typed, is the program's.
  if (!CreateProcessW(nullptr, rest, nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &startup, &started)) {
    const DWORD error = GetLastError();
    logging.Restore();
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
  // However dbgrun ends, the program goes on: the system detaches it instead of ending it.
  DebugSetProcessKillOnExit(FALSE);
  tw::UniqueKernelHandle process(started.hProcess);
  tw::UniqueKernelHandle thread(started.hThread);
  PrintHeader(process.get(), rest);
  if (msiLog) logging.PrintFound();
  const DWORD code = Follow(process.get(), started.dwProcessId, clock);
  if (msiLog) {
    logging.Restore();
    CollectLogs(since);
  }
  SetEvent(g_done);
  return static_cast<int>(code);
}
