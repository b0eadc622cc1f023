// The command line the application sees: the process command line less the program's own path.
#include <gtest/gtest.h>

#include <string>

#include "appframe/winapp.h"

namespace {

struct SkipCase {
  const wchar_t* commandLine;
  const wchar_t* expected;
};

class SkipProgramName : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipProgramName, LeavesExactlyTheArguments) {
  std::wstring line = GetParam().commandLine;
  EXPECT_EQ(std::wstring(GetParam().expected), AfxSkipProgramName(&line[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkipProgramName,
    ::testing::Values(
        SkipCase{L"Setup.exe", L""},
        SkipCase{L"Setup.exe /qn", L"/qn"},
        SkipCase{L"Setup.exe    /qn  ", L"/qn  "},                  // blanks after the path skipped
        SkipCase{L"\"C:\\My Media\\Setup.exe\"", L""},               // quoted path, no arguments
        SkipCase{L"\"C:\\My Media\\Setup.exe\" /qn", L"/qn"},
        SkipCase{L"\"C:\\My Media\\Setup.exe\"/qn", L""},  // glued to the quote: still the path
        SkipCase{L"Setup.exe\t/a \"b c\" d", L"/a \"b c\" d"},       // a tab ends the path too
        SkipCase{L"C:\\a\"b c\"d.exe x", L"x"},                       // quotes inside the path
        SkipCase{L"Setup.exe \x01\x02 x", L"x"},                      // control characters skipped
        SkipCase{L"", L""}));

TEST(WinApp, RunEndsWithZeroWithoutMainWindow) {
  CWinApp app;
  EXPECT_EQ(&app, AfxGetApp());
  EXPECT_EQ(0, app.Run());
}

}  // namespace

namespace {

// An application that records what the framework handed it.
class RecordingApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    ++calls;
    errorMode = GetErrorMode();
    commandLine = m_lpCmdLine;
    return TRUE;
  }
  int calls = 0;
  UINT errorMode = 0;
  std::wstring commandLine;
};

TEST(WinApp, EntrySetsErrorModeAndCommandLineThenCallsInitInstanceOnce) {
  const UINT before = SetErrorMode(0);
  RecordingApp app;
  EXPECT_EQ(0, AfxWinMain(GetModuleHandleW(nullptr), SW_SHOW));
  EXPECT_EQ(1, app.calls);
  EXPECT_EQ(static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX),
            app.errorMode & (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
  std::wstring line = GetCommandLineW();
  EXPECT_EQ(std::wstring(AfxSkipProgramName(&line[0])), app.commandLine);
  EXPECT_EQ(SW_SHOW, app.m_nCmdShow);
  SetErrorMode(before);
}

}  // namespace
