// The framework: the command line the application sees (the process command line less the
// program's own path, tests/base/command_line_test.cpp), the entry, and the run loop's exit code.
#include <gtest/gtest.h>

#include <string>

#include "appframe/winapp.h"
#include "tests/support/import_hook.h"
#include "util/base/command_line.h"

namespace {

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
  EXPECT_EQ(std::wstring(tw::SkipProgramName(&line[0])), app.commandLine);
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
