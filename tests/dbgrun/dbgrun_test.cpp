// dbgrun on a program whose debug strings and exit code are known: this test program itself,
// started with "--writer", which writes the strings below and ends with its own exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/machine.h"

namespace {

const wchar_t kWriterSwitch[] = L"--writer";
const DWORD kWriterExitCode = 7;

// What the writer sends: a line with its own line end, one ending in CR LF, one without any
// (shown on a line of its own all the same) and non-ASCII text of the system's code page.
const wchar_t* const kWritten[] = {L"<VoltMira><Tarnwick> Start Tarnwick\n", L"two\r\n",
                                   L"Remove MSI-based package", L"C:\\Programme\\Gr\u00FC\u00DFe"};
const char kPrinted[] =
    "<VoltMira><Tarnwick> Start Tarnwick\ntwo\nRemove MSI-based package\n"
    "C:\\Programme\\Gr\xC3\xBC\xC3\x9F"
    "e\n";

std::wstring OwnPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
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

// Runs dbgrun with the arguments given, its output into pipes (so: UTF-8 bytes).
ToolRun RunTool(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring line = L"\"" + tw_test::WinPath(TARNWICK_DBGRUN_EXE) + L"\" " + arguments;
  PROCESS_INFORMATION started = {};
  ToolRun run;
  const BOOL ok = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &started);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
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
  return run;
}

TEST(DbgrunTest, PrintsEachDebugStringOnALineOfItsOwnAndEndsWithTheProgramsExitCode) {
  // The program's own command line reaches it unchanged: a quoted path with its switch.
  const ToolRun run = RunTool(L"\"" + OwnPath() + L"\" " + kWriterSwitch);
  EXPECT_EQ(kPrinted, run.out);
  EXPECT_EQ(kWriterExitCode, run.exitCode);
  EXPECT_EQ("", run.err);
}

TEST(DbgrunTest, SaysWhyWhenItCannotRun) {
  struct Case {
    const wchar_t* arguments;
    DWORD exitCode;
    const char* message;
  };
  const Case cases[] = {
      {L"", 2, "usage: dbgrun <program> [arguments...]"},
      {L"   ", 2, "usage: dbgrun <program> [arguments...]"},
      {L"C:\\no\\such\\program.exe", 1, "dbgrun: cannot start the program (error "},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(c.exitCode, run.exitCode) << "arguments: [" << testing::PrintToString(c.arguments);
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    EXPECT_EQ("", run.out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && lstrcmpA(argv[1], "--writer") == 0) {
    for (const wchar_t* text : kWritten) OutputDebugStringW(text);
    return static_cast<int>(kWriterExitCode);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
