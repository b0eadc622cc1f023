// RunHiddenWithTimeout with a program that never ends: about a minute of waiting, so it runs as
// a test program of its own (label "slow"). The waits are counted from this program's own
// WaitForSingleObject calls; the program is a real one, started by the real shell.
#include <gtest/gtest.h>

#include <vector>

#include "tests/process/process_test_support.h"
#include "util/process/process.h"

namespace {

using proc_test::MessageCounter;
using proc_test::ShellExecuteSpy;

TEST(RunHiddenWithTimeout, ProgramThatNeverEndsIsTerminatedAfterTheLastCycle) {
  MessageCounter counter;
  ASSERT_TRUE(counter.ready());
  ShellExecuteSpy spy(ShellExecuteSpy::kPassThrough);
  proc_test::CallCounter<decltype(&WaitForSingleObject)> waits("KERNEL32.dll",
                                                               "WaitForSingleObject");
  ASSERT_TRUE(waits.installed());
  ASSERT_TRUE(counter.Post());

  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(RunHiddenWithTimeout(L"C:\\windows", proc_test::IdleExe().c_str(), nullptr));
  const ULONGLONG elapsed = GetTickCount64() - start;
  const std::vector<DWORD> timeouts = waits.arguments<1>();

  // The first wait and 600 cycles, each of 100 ms, then the termination with exit code 0.
  EXPECT_EQ(std::vector<DWORD>(601, 100), timeouts);
  EXPECT_GE(elapsed, 60000u);
  EXPECT_EQ(1, counter.dispatched());
  ASSERT_EQ(1u, spy.processes().size());
  HANDLE process = spy.processes()[0];
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 10000));
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(0u, code);
  if (code == STILL_ACTIVE) TerminateProcess(process, 0xDEAD);
}

}  // namespace
