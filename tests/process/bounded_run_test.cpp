// RunHiddenWithTimeout, the bounded run: its waits read from this program's WaitForSingleObject
// calls, with real programs started by the real shell. The run that never ends has its own,
// slow, test program (run_hidden_timeout_test.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "tests/process/process_test_support.h"
#include "tests/support/import_hook.h"
#include "util/process/process.h"

namespace {

using proc_test::ErrorBoxCloser;
using proc_test::MessageCounter;
using proc_test::ShellExecuteSpy;
using WaitCounter = proc_test::CallCounter<decltype(&WaitForSingleObject)>;

// The timeout of each counted wait.
std::vector<DWORD> Timeouts(const WaitCounter& waits) { return waits.arguments<1>(); }

TEST(RunHiddenWithTimeout, ProgramEndedAtTheFirstWaitNeedsNoMore) {
  MessageCounter counter;
  ASSERT_TRUE(counter.ready());
  ShellExecuteSpy spy(ShellExecuteSpy::kWaitForEnd);  // ended before the first wait
  WaitCounter waits("KERNEL32.dll", "WaitForSingleObject");
  ASSERT_TRUE(waits.installed());
  ASSERT_TRUE(counter.Post());

  EXPECT_TRUE(RunHiddenWithTimeout(L"C:\\windows", proc_test::IdleExe().c_str(), L"0"));
  ASSERT_EQ(1u, spy.calls().size());
  EXPECT_EQ(L"C:\\windows", spy.calls()[0].directory);
  EXPECT_EQ(L"0", spy.calls()[0].parameters);
  EXPECT_EQ(SW_HIDE, spy.calls()[0].nShow);
  EXPECT_EQ(std::vector<DWORD>{100}, Timeouts(waits));
  EXPECT_EQ(0, counter.dispatched());  // no message drained
}

TEST(RunHiddenWithTimeout, ProgramThatCannotStartCountsAsFinishedAtOnce) {
  ErrorBoxCloser closer;  // the shell reports the missing program in a box, as on Windows
  WaitCounter waits("KERNEL32.dll", "WaitForSingleObject");
  EXPECT_TRUE(RunHiddenWithTimeout(L"C:\\windows", L"C:\\tw_test\\nowhere\\missing.exe", L"/x"));
  EXPECT_TRUE(Timeouts(waits).empty());
}

TEST(RunHiddenWithTimeout, StartedWithoutAProcessHandleCountsAsFinished) {
  ShellExecuteSpy spy(ShellExecuteSpy::kSucceedNoProcess);
  WaitCounter waits("KERNEL32.dll", "WaitForSingleObject");
  EXPECT_TRUE(RunHiddenWithTimeout(L"C:\\windows", L"C:\\tools\\x.exe", L"/x"));
  EXPECT_EQ(1u, spy.calls().size());
  EXPECT_TRUE(Timeouts(waits).empty());
}

TEST(RunHiddenWithTimeout, WaitsInCyclesThatDispatchTheThreadsMessages) {
  MessageCounter counter;
  ASSERT_TRUE(counter.ready());
  ShellExecuteSpy spy(ShellExecuteSpy::kPassThrough);
  WaitCounter waits("KERNEL32.dll", "WaitForSingleObject");
  ASSERT_TRUE(counter.Post());

  EXPECT_TRUE(RunHiddenWithTimeout(L"C:\\windows", proc_test::IdleExe().c_str(), L"700"));
  const std::vector<DWORD> timeouts = Timeouts(waits);
  // The program ended of its own accord (exit code 7), in one of the 100 ms cycles.
  ASSERT_EQ(1u, spy.processes().size());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(spy.processes()[0], 0));
  DWORD code = 0;
  GetExitCodeProcess(spy.processes()[0], &code);
  EXPECT_EQ(7u, code);
  ASSERT_GE(timeouts.size(), 3u);
  EXPECT_LE(timeouts.size(), 601u);
  for (DWORD timeout : timeouts) EXPECT_EQ(100u, timeout);
  EXPECT_EQ(1, counter.dispatched());
}

// Waits answered by script, for a real program that never ends of its own accord: the last
// cycle's wait and a failing wait cannot be timed or produced with a real program, so this
// program's WaitForSingleObject import answers WAIT_TIMEOUT (at once) up to a chosen call and
// then a chosen result. Calls of other threads and on other handles go to the real function.
struct ScriptedWaits {
  static int calls;
  static int answerAt;  // the call (1-based) that gets `answer`; earlier ones time out
  static DWORD answer;
  static DWORD thread;
  static std::vector<HANDLE> handles;  // what each scripted call waited on
  static DWORD WINAPI Wait(HANDLE handle, DWORD timeout) {
    static const auto real =
        reinterpret_cast<decltype(&WaitForSingleObject)>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WaitForSingleObject")));
    if (GetCurrentThreadId() != thread || timeout != 100) return real(handle, timeout);
    handles.push_back(handle);
    if (++calls < answerAt) return WAIT_TIMEOUT;
    if (answer == WAIT_FAILED) SetLastError(ERROR_INVALID_HANDLE);
    return answer;
  }
};
int ScriptedWaits::calls, ScriptedWaits::answerAt;
DWORD ScriptedWaits::answer, ScriptedWaits::thread;
std::vector<HANDLE> ScriptedWaits::handles;

TEST(RunHiddenWithTimeout, AWaitThatEndsOrFailsEndsTheRunWithoutTermination) {
  struct Case {
    const char* name;
    int answerAt;
    DWORD answer;
  } cases[] = {
      {"ended during the last cycle's wait", 601, WAIT_OBJECT_0},  // first wait + 600 cycles
      {"first wait fails", 1, WAIT_FAILED},
      {"a cycle's wait fails", 5, WAIT_FAILED},
      {"the last cycle's wait fails", 601, WAIT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellExecuteSpy spy(ShellExecuteSpy::kPassThrough);
    ScriptedWaits::calls = 0;
    ScriptedWaits::answerAt = c.answerAt;
    ScriptedWaits::answer = c.answer;
    ScriptedWaits::thread = GetCurrentThreadId();
    ScriptedWaits::handles.clear();
    BOOL result = FALSE;
    std::vector<HANDLE> closed;
    {
      tw_test::ScopedImportHook hook("KERNEL32.dll", "WaitForSingleObject",
                                     reinterpret_cast<void*>(&ScriptedWaits::Wait));
      ASSERT_TRUE(hook.installed());
      proc_test::CallCounter<decltype(&CloseHandle)> closes("KERNEL32.dll", "CloseHandle");
      result = RunHiddenWithTimeout(L"C:\\windows", proc_test::IdleExe().c_str(), nullptr);
      closed = closes.arguments<0>();
    }
    EXPECT_TRUE(result);
    EXPECT_EQ(c.answerAt, ScriptedWaits::calls);
    ASSERT_EQ(1u, spy.processes().size());
    HANDLE process = spy.processes()[0];
    // Not terminated: the program runs on (it never ends by itself) ...
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(process, 500));
    // ... and the handle the waits used was closed.
    ASSERT_FALSE(ScriptedWaits::handles.empty());
    EXPECT_EQ(std::vector<HANDLE>{ScriptedWaits::handles.back()}, closed);
    TerminateProcess(process, 0xDEAD);
    WaitForSingleObject(process, 5000);
  }
}

}  // namespace
