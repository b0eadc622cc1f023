// The framework: the command line the application sees (the process command line less the
// program's own path), the entry, and the run loop's exit code.
#include <gtest/gtest.h>

#include <string>

#include "appframe/winapp.h"
#include "tests/support/import_hook.h"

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
        SkipCase{L"Setup.exe", L""}, SkipCase{L"Setup.exe /qn", L"/qn"},
        SkipCase{L"Setup.exe    /qn  ", L"/qn  "},      // blanks after the path skipped
        SkipCase{L"\"C:\\My Media\\Setup.exe\"", L""},  // quoted path, no arguments
        SkipCase{L"\"C:\\My Media\\Setup.exe\" /qn", L"/qn"},
        SkipCase{L"\"C:\\My Media\\Setup.exe\"/qn", L""},  // glued to the quote: still the path
        SkipCase{L"Setup.exe\t/a \"b c\" d", L"/a \"b c\" d"},  // a tab ends the path too
        SkipCase{L"C:\\a\"b c\"d.exe x", L"x"},                 // quotes inside the path
        SkipCase{L"Setup.exe \x01\x02 x", L"x"},                // control characters skipped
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

namespace {

// GetMessageW fails (returns -1) only for a bad window or message pointer, which the run loop
// never passes: the failure is made by swapping this program's import of it. A failing call
// leaves the message as it was, so whatever the loop's message held must not become the exit
// code.
int g_messagesBeforeFailure = 0;
BOOL WINAPI ScriptedGetMessage(LPMSG msg, HWND, UINT, UINT) {
  if (g_messagesBeforeFailure-- > 0) {
    msg->hwnd = nullptr;
    msg->message = WM_NULL;
    msg->wParam = 0x77;  // a thread message nobody handles, carrying a nonzero wParam
    msg->lParam = 0;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return -1;
}

// Fills the stack below the caller with a marker, so that a local read before it is written
// shows as the marker rather than as a lucky zero.
__attribute__((noinline)) void PaintStack() {
  volatile unsigned char area[32768];
  for (size_t i = 0; i < sizeof(area); ++i) area[i] = 0x5A;
}

TEST(WinApp, RunEndsWithZeroWhenGetMessageFails) {
  for (int before : {0, 1}) {
    SCOPED_TRACE(before);
    CWinApp app;
    {
      tw_test::ScopedImportHook hook("USER32.dll", "GetMessageW",
                                     reinterpret_cast<void*>(&ScriptedGetMessage));
      ASSERT_TRUE(hook.installed());
      g_messagesBeforeFailure = before;
      PaintStack();
      EXPECT_EQ(0, app.Run());
    }
    // Take the quit message that Run posted, so that it does not reach the next case.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
}

}  // namespace
