// dbgrun on programs whose debug strings and exit code are known: this test program itself,
// started with "--writer" (the strings below, then its own exit code), "--slow-writer" (two
// strings a second and a half apart) or "--installer" (what a Windows Installer run under the
// logging policy leaves: see there), and dbgrun itself (a program with a version resource).
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/machine.h"

#include "tests/support/machine.h"

namespace {

const DWORD kWriterExitCode = 7;
const DWORD kSlowWriterPauseMs = 1500;

// What the writer sends: a line with its own line end, one ending in CR LF, one without any
// (shown on a line of its own all the same) and non-ASCII text of the system's code page.
const wchar_t* const kWritten[] = {L"<VoltMira><Tarnwick> Start Tarnwick\n", L"two\r\n",
                                   L"Remove MSI-based package", L"C:\\Programme\\Gr\u00FC\u00DFe"};
const char* const kPrinted[] = {"<VoltMira><Tarnwick> Start Tarnwick", "two",
                                "Remove MSI-based package",
                                "C:\\Programme\\Gr\xC3\xBC\xC3\x9F"
                                "e"};

// The Windows Installer's logging policy, in the view the Installer service reads.
const wchar_t kPolicyKey[] = L"Software\\Policies\\Microsoft\\Windows\\Installer";
const REGSAM kPolicyView = KEY_WOW64_64KEY;
// The log the "--installer" writer leaves in the temporary folder, as the Installer names them.
const wchar_t kRunLog[] = L"MSI7d1c2.LOG";
const char kRunLogText[] = "=== Verbose logging started ===\r\nAction ended: Return value 3.\r\n";

std::wstring OwnPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::wstring TempFolder() {
  wchar_t path[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, path);
  return path;
}

struct ToolRun {
  DWORD exitCode = 0;
  std::string out;  // standard output, as bytes
  std::string err;  // standard error, as bytes
};

std::string ReadAll(HANDLE pipe) {
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) all.append(buffer, got);
  return all;
}

// Runs dbgrun with the arguments given, its output into pipes (so: UTF-8 bytes), or standard
// output into the file `capture` when one is named, as support staff capture it.
ToolRun RunTool(const std::wstring& arguments, const std::wstring& capture = L"") {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!capture.empty()) {
    file = CreateFileW(capture.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = capture.empty() ? outWrite : file;
  startup.hStdError = errWrite;
  std::wstring line = L"\"" + tw_test::WinPath(TARNWICK_DBGRUN_EXE) + L"\" " + arguments;
  PROCESS_INFORMATION started = {};
  ToolRun run;
  const BOOL ok = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &started);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  EXPECT_TRUE(ok) << "dbgrun did not start: " << GetLastError();
  if (ok) {
    // Standard error is small: read after standard output ends.
    run.out = ReadAll(outRead);
    run.err = ReadAll(errRead);
    WaitForSingleObject(started.hProcess, 60000);
    GetExitCodeProcess(started.hProcess, &run.exitCode);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  if (!capture.empty()) {
    HANDLE read = CreateFileW(capture.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    run.out = ReadAll(read);
    CloseHandle(read);
  }
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// A line of the program's (or dbgrun's closing line): its time in milliseconds and its text.
struct TimedLine {
  long ms;
  std::string text;
};

// The lines behind the header: each must carry its time ("  12.345  "); a line that does not
// fails the test.
std::vector<TimedLine> TimedLines(const std::vector<std::string>& lines, size_t first) {
  static const std::regex timed("^ *([0-9]+)\\.([0-9]{3})  (.*)$");
  std::vector<TimedLine> out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (lines[i].rfind("installer log", 0) == 0) continue;  // /msilog's lines after the end
    std::smatch match;
    if (!std::regex_match(lines[i], match, timed)) {
      ADD_FAILURE() << "line without its time: [" << lines[i] << "]";
      continue;
    }
    out.push_back({std::stol(match[1]) * 1000 + std::stol(match[2]), match[3]});
  }
  return out;
}

std::string WindowsLine() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOEXW os = {};
  os.dwOSVersionInfoSize = sizeof(os);
  auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  EXPECT_NE(nullptr, get);
  if (get != nullptr) get(reinterpret_cast<OSVERSIONINFOW*>(&os));
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  const bool wide = sizeof(void*) == 8 || wow64;
  std::string service = tw_test::Narrow(os.szCSDVersion);
  return "Windows:      " + std::to_string(os.dwMajorVersion) + "." +
         std::to_string(os.dwMinorVersion) + "." + std::to_string(os.dwBuildNumber) +
         (service.empty() ? "" : " " + service) + (wide ? ", 64-bit" : ", 32-bit");
}

TEST(Dbgrun, HeaderThenEachDebugStringBehindItsTimeThenTheExitCode) {
  // The program's own command line reaches it unchanged: a quoted path with its switch.
  const std::wstring commandLine = L"\"" + OwnPath() + L"\" --writer";
  SYSTEMTIME before;
  GetLocalTime(&before);
  const ToolRun run = RunTool(commandLine);
  EXPECT_EQ(kWriterExitCode, run.exitCode);
  EXPECT_EQ("", run.err);

  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(5u + 4 + 1, lines.size()) << run.out;
  // The start in local time, with the zone's offset: the day and hour this test saw (or the next
  // minute's, when it turned in between).
  std::smatch started;
  ASSERT_TRUE(
      std::regex_match(lines[0], started,
                       std::regex("^started:      ([0-9]{4})-([0-9]{2})-([0-9]{2}) "
                                  "([0-9]{2}):([0-9]{2}):[0-9]{2} UTC[+-][0-9]{2}:[0-9]{2}$")))
      << lines[0];
  EXPECT_EQ(before.wYear, std::stoi(started[1]));
  EXPECT_EQ(before.wMonth, std::stoi(started[2]));
  EXPECT_EQ(before.wDay, std::stoi(started[3]));
  const int minute = std::stoi(started[4]) * 60 + std::stoi(started[5]);
  const int minuteBefore = before.wHour * 60 + before.wMinute;
  EXPECT_TRUE(minute == minuteBefore || minute == minuteBefore + 1) << lines[0];
  // dbgrun's own path as Windows names it, and the project's version.
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(R"(^dbgrun:       [A-Z]:\\.*\\dbgrun\.exe, file version )" TARNWICK_VERSION "$")))
      << lines[1];
  EXPECT_EQ("program:      " + tw_test::Narrow(OwnPath()) + ", no version resource", lines[2]);
  EXPECT_EQ(WindowsLine(), lines[3]);
  EXPECT_EQ("command line: " + tw_test::Narrow(commandLine), lines[4]);

  const std::vector<TimedLine> timed = TimedLines(lines, 5);
  ASSERT_EQ(5u, timed.size());
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(kPrinted[i], timed[i].text);
  EXPECT_EQ("dbgrun: exit code 7", timed[4].text);
  for (size_t i = 1; i < timed.size(); ++i) EXPECT_LE(timed[i - 1].ms, timed[i].ms) << i;
  EXPECT_LT(timed[4].ms, 30000);
}

TEST(Dbgrun, TimesShowAPauseOfTheProgram) {
  const ToolRun run = RunTool(L"\"" + OwnPath() + L"\" --slow-writer");
  const std::vector<TimedLine> timed = TimedLines(Lines(run.out), 5);
  ASSERT_EQ(3u, timed.size()) << run.out;
  EXPECT_EQ("before the pause", timed[0].text);
  EXPECT_EQ("after the pause", timed[1].text);
  const long pause = timed[1].ms - timed[0].ms;
  EXPECT_GE(pause, static_cast<long>(kSlowWriterPauseMs) - 20) << run.out;
  EXPECT_LT(pause, static_cast<long>(kSlowWriterPauseMs) + 5000) << run.out;
}

TEST(Dbgrun, NamesTheVersionOfAProgramThatHasOne) {
  // dbgrun under dbgrun: the inner one has nothing to run and exits with 2.
  const std::wstring commandLine = L"\"" + tw_test::WinPath(TARNWICK_DBGRUN_EXE) + L"\"";
  const ToolRun run = RunTool(commandLine);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_LE(3u, lines.size()) << run.out;
  // The same file as the header's own line names, with its version.
  ASSERT_EQ(0u, lines[1].rfind("dbgrun:       ", 0)) << run.out;
  EXPECT_EQ("program:      " + lines[1].substr(14), lines[2]);
  EXPECT_NE(std::string::npos, lines[2].find(", file version " TARNWICK_VERSION)) << lines[2];
  EXPECT_EQ(2u, run.exitCode);
}

TEST(Dbgrun, SaysWhyWhenItCannotRun) {
  struct Case {
    const wchar_t* arguments;
    DWORD exitCode;
    const char* message;
  };
  const Case cases[] = {
      {L"", 2, "usage: dbgrun <program> [arguments...]"},
      {L"   ", 2, "usage: dbgrun <program> [arguments...]"},
      {L"/msilog", 2, "usage: dbgrun <program> [arguments...]"},
      {L"C:\\no\\such\\program.exe", 1, "dbgrun: cannot start the program (error "},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(c.exitCode, run.exitCode) << "arguments: [" << testing::PrintToString(c.arguments);
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    EXPECT_EQ("", run.out);
  }
}

std::wstring SurvivorMarker() { return TempFolder() + L"dbgrun-test-survivor.txt"; }

// Ctrl+C or Ctrl+Break at the prompt detaches dbgrun, and the program goes on to its end; so it
// does when dbgrun is ended any other way (the prompt's window closed after its grace time, Task
// Manager). Windows delivers a console event by starting a thread in the process at kernel32's
// CtrlRoutine, which calls the process's handlers; Wine's console cannot send one here
// (GenerateConsoleCtrlEvent fails with error 6 in a console of the test's own), so the test
// starts that thread itself. The program stands in for Setup: it writes a line, waits three
// seconds and leaves a marker file.
TEST(Dbgrun, CtrlBreakOrEndingDbgrunLeavesTheProgramRunning) {
  using ThreadStart = DWORD(WINAPI*)(void*);
  auto ctrlRoutine = reinterpret_cast<ThreadStart>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  ASSERT_NE(nullptr, ctrlRoutine);
  const std::wstring marker = SurvivorMarker();
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "dbgrun terminated" : "Ctrl+Break");
    DeleteFileW(marker.c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    std::wstring line =
        L"\"" + tw_test::WinPath(TARNWICK_DBGRUN_EXE) + L"\" \"" + OwnPath() + L"\" --survivor";
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &started))
        << GetLastError();
    CloseHandle(outWrite);
    // Once the program has written its line.
    std::string out;
    char buffer[512];
    DWORD got = 0;
    while (out.find("running") == std::string::npos &&
           ReadFile(outRead, buffer, sizeof(buffer), &got, nullptr) && got > 0)
      out.append(buffer, got);
    if (terminate) {
      EXPECT_TRUE(TerminateProcess(started.hProcess, 9)) << GetLastError();
    } else {
      HANDLE event = CreateRemoteThread(started.hProcess, nullptr, 0, ctrlRoutine,
                                        reinterpret_cast<void*>(CTRL_BREAK_EVENT), 0, nullptr);
      EXPECT_NE(nullptr, event) << GetLastError();
      if (event != nullptr) CloseHandle(event);
    }
    out += ReadAll(outRead);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.hProcess, 10000));
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    EXPECT_EQ(terminate ? 9u : 3u, code) << out;
    if (!terminate) {
      EXPECT_NE(std::string::npos,
                out.find("  dbgrun: detached, the program goes on without the debugger\n"))
          << out;
    }
    EXPECT_EQ(std::string::npos, out.find("finished")) << out;
    // The program was not ended with dbgrun: it leaves its marker a few seconds later.
    bool finished = false;
    for (int i = 0; i < 100 && !finished; ++i) {
      finished = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (!finished) Sleep(100);
    }
    EXPECT_TRUE(finished) << "the program ended with dbgrun";
    CloseHandle(outRead);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
  }
  DeleteFileW(marker.c_str());
}

// "--survivor": writes "running", waits three seconds, then writes "finished" and creates the
// marker file (SurvivorMarker()).
int Survivor() {
  OutputDebugStringW(L"running");
  Sleep(3000);
  OutputDebugStringW(L"finished");
  CloseHandle(
      CreateFileW(SurvivorMarker().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  return 0;
}

// The policy as the registry holds it: whether the key and the value exist, the value's type
// and bytes.
struct Policy {
  bool key = false;
  bool value = false;
  DWORD type = 0;
  std::string data;
  bool operator==(const Policy& o) const {
    return key == o.key && value == o.value && type == o.type && data == o.data;
  }
};

void PrintTo(const Policy& p, std::ostream* os) {
  *os << (p.key ? "key" : "no key") << ", " << (p.value ? "value" : "no value") << " type "
      << p.type << " " << testing::PrintToString(p.data);
}

Policy ReadPolicy() {
  Policy policy;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_QUERY_VALUE | kPolicyView, &key) !=
      ERROR_SUCCESS)
    return policy;
  policy.key = true;
  char data[256];
  DWORD size = sizeof(data);
  if (RegQueryValueExW(key, L"Logging", nullptr, &policy.type, reinterpret_cast<BYTE*>(data),
                       &size) == ERROR_SUCCESS) {
    policy.value = true;
    policy.data.assign(data, size);
  }
  RegCloseKey(key);
  return policy;
}

// Makes the policy p; without its key, the Installer key goes (its parents stay as they are).
void WritePolicy(const Policy& p) {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, kPolicyView, 0);
  if (!p.key) return;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                                           KEY_SET_VALUE | kPolicyView, nullptr, &key, nullptr));
  if (p.value) {
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Logging", 0, p.type,
                                            reinterpret_cast<const BYTE*>(p.data.data()),
                                            static_cast<DWORD>(p.data.size())));
  }
  RegCloseKey(key);
}

std::string Wide(const wchar_t* text) {  // the bytes of a REG_SZ value, terminator included
  return std::string(reinterpret_cast<const char*>(text), (lstrlenW(text) + 1) * sizeof(wchar_t));
}

class DbgrunInstallerLog : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = ReadPolicy();
    DeleteFileW((TempFolder() + kRunLog).c_str());
    wchar_t folder[MAX_PATH];
    GetTempFileNameW(TempFolder().c_str(), L"dbg", 0, folder);
    DeleteFileW(folder);
    ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
    captureFolder_ = std::wstring(folder) + L"\\";
  }
  void TearDown() override {
    WritePolicy(saved_);
    DeleteFileW((TempFolder() + kRunLog).c_str());
    for (const wchar_t* name : {kRunLog, L"MSI0old.LOG", L"trace.txt"})
      DeleteFileW((captureFolder_ + name).c_str());
    RemoveDirectoryW(captureFolder_.c_str());
  }
  // dbgrun /msilog on the "--installer" writer, its output captured into trace.txt.
  ToolRun Run() {
    return RunTool(L"/msilog \"" + OwnPath() + L"\" --installer", captureFolder_ + L"trace.txt");
  }

  Policy saved_;
  std::wstring captureFolder_;
};

TEST_F(DbgrunInstallerLog, PolicyIsOnForTheRunAndAfterwardsExactlyAsFound) {
  const char dword5[] = {5, 0, 0, 0};
  const char binary[] = {1, 2, 3};
  struct Case {
    const char* name;
    Policy before;
    const char* shown;  // how the header names what was found
  };
  const Case cases[] = {
      {"no key", {false, false, 0, ""}, "(before: not set)"},
      {"key without the value", {true, false, 0, ""}, "(before: not set)"},
      {"REG_SZ", {true, true, REG_SZ, Wide(L"iwe")}, "(before: \"iwe\")"},
      {"REG_EXPAND_SZ",
       {true, true, REG_EXPAND_SZ, Wide(L"%x%")},
       "(before: value of type 2, 8 bytes)"},
      {"REG_DWORD",
       {true, true, REG_DWORD, std::string(dword5, 4)},
       "(before: value of type 4, 4 bytes)"},
      {"REG_BINARY, odd size",
       {true, true, REG_BINARY, std::string(binary, 3)},
       "(before: value of type 3, 3 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePolicy(c.before);
    ASSERT_EQ(c.before, ReadPolicy());
    const ToolRun run = Run();
    EXPECT_EQ(0u, run.exitCode) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_LE(7u, lines.size()) << run.out;
    EXPECT_EQ(std::string("installer logging: on for this run ") + c.shown, lines[5]);
    // What the program saw during the run, and what is left after it.
    const std::vector<TimedLine> timed = TimedLines(lines, 6);
    ASSERT_LE(1u, timed.size()) << run.out;
    EXPECT_EQ("policy: voicewarmupx", timed[0].text);
    EXPECT_EQ(c.before, ReadPolicy());
  }
}

TEST_F(DbgrunInstallerLog, CopiesTheLogsOfTheRunNextToTheCapture) {
  // The Windows Installer under Wine writes no log for the policy (measured: a wixl package
  // installed with the policy on leaves no MSI*.LOG): the writer stands in for it and writes one
  // into the temporary folder during the run. A log from before the run is not the run's.
  const std::wstring old = TempFolder() + L"MSI0old.LOG";
  HANDLE file = CreateFileW(old.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER day;
  day.LowPart = now.dwLowDateTime;
  day.HighPart = now.dwHighDateTime;
  day.QuadPart -= 24ULL * 3600 * 10000000;
  const FILETIME yesterday = {day.LowPart, day.HighPart};
  SetFileTime(file, nullptr, nullptr, &yesterday);
  CloseHandle(file);

  const ToolRun run = Run();
  DeleteFileW(old.c_str());
  const std::string copied = tw_test::Narrow(captureFolder_ + kRunLog);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_LE(1u, lines.size());
  EXPECT_EQ("installer log: " + copied, lines.back()) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("MSI0old")) << run.out;
  HANDLE read = CreateFileW((captureFolder_ + kRunLog).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, read);
  EXPECT_EQ(kRunLogText, ReadAll(read));
  CloseHandle(read);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((captureFolder_ + L"MSI0old.LOG").c_str()));
}

// "--installer": reports the policy it sees as a debug string and leaves a log as the Installer
// would under it.
int Installer() {
  const Policy seen = ReadPolicy();
  std::wstring text = L"policy: ";
  if (seen.value && seen.type == REG_SZ)
    text += reinterpret_cast<const wchar_t*>(seen.data.c_str());
  else
    text += L"(none)";
  OutputDebugStringW(text.c_str());
  HANDLE log = CreateFileW((TempFolder() + kRunLog).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(log, kRunLogText, sizeof(kRunLogText) - 1, &written, nullptr);
  CloseHandle(log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && lstrcmpA(argv[1], "--writer") == 0) {
    for (const wchar_t* text : kWritten) OutputDebugStringW(text);
    return static_cast<int>(kWriterExitCode);
  }
  if (argc > 1 && lstrcmpA(argv[1], "--slow-writer") == 0) {
    OutputDebugStringW(L"before the pause");
    Sleep(kSlowWriterPauseMs);
    OutputDebugStringW(L"after the pause");
    return 0;
  }
  if (argc > 1 && lstrcmpA(argv[1], "--installer") == 0) return Installer();
  if (argc > 1 && lstrcmpA(argv[1], "--survivor") == 0) return Survivor();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
