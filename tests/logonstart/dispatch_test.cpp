// The dispatch shared by the three operations: the argument, system and busy tests in their
// order, the atomic claim of the module, the worker's exit code as the result, and the state
// left behind.
#include <atomic>
#include <thread>

#include "tests/logonstart/busy_test_hold.h"
#include "tests/logonstart/fixture.h"
#include "tests/support/machine.h"
#include "util/platform/winver.h"

namespace logonstart_test {
namespace {

const wchar_t kEnableBadArgument[] = L"<LogonStart> EnableLogonStartup - Parameter is invalided";
const wchar_t kDisableBadArgument[] = L"<LogonStart> DisableLogonStartup - Parameter is invalided";
const wchar_t kQueryBadArgument[] = L"<LogonStart> IsLogonStartupEnabled - Parameter is invalided";
const wchar_t kEnableOldSystem[] =
    L"<LogonStart> EnableLogonStartup - The function is unsupported for this OS";
const wchar_t kDisableOldSystem[] =
    L"<LogonStart> DisableLogonStartup - The function is unsupported for this OS";
const wchar_t kQueryOldSystem[] =
    L"<LogonStart> IsLogonStartupEnabled - The function is unsupported for this OS";
const wchar_t kEnableBusy[] =
    L"<LogonStart> EnableLogonStartup - The module is busy in handling other request";
const wchar_t kDisableBusy[] =
    L"<LogonStart> DisableLogonStartup - The module is busy in handling other request";
const wchar_t kQueryBusy[] =
    L"<LogonStart> IsLogonStartupEnabled( - The module is busy in handling other request";

// The request fields and the busy mark, restored when the scope ends; marker values show any
// field a refusal should have left alone.
class MarkedState {
 public:
  MarkedState() : saved_(LogonStartCurrentState()) {
    LogonStartCurrentState() = {
        nullptr, L"marker name", L"marker author", L"marker description", L"marker path", 42};
  }
  ~MarkedState() { LogonStartCurrentState() = saved_; }
  static void ExpectUnchanged(HANDLE busy) {
    const LogonStartState& s = LogonStartCurrentState();
    EXPECT_EQ(busy, s.busyThread);
    EXPECT_STREQ(L"marker name", s.taskName);
    EXPECT_STREQ(L"marker author", s.author);
    EXPECT_STREQ(L"marker description", s.description);
    EXPECT_STREQ(L"marker path", s.programPath);
    EXPECT_EQ(42, s.allowParallelInstances);
  }

 private:
  LogonStartState saved_;
};

// One refused call: which operation, with which arguments, and what it must hand the hook.
struct RefusalCase {
  const char* name;
  int (*call)();
  int refusal;
  const wchar_t* text;
};

int EnableWithoutName() {
  LogonStartRequest r = FullRequest();
  r.taskName = nullptr;
  return EnableLogonStartup(r);
}
int EnableWithoutPath() {
  LogonStartRequest r = FullRequest();
  r.programPath = nullptr;
  return EnableLogonStartup(r);
}
int DisableWithoutName() { return DisableLogonStartup(nullptr); }
int QueryWithoutName() { return IsLogonStartupEnabled(nullptr); }
int EnableValid() { return EnableLogonStartup(FullRequest()); }
int DisableValid() { return DisableLogonStartup(L"Orvane Volt Mira"); }
int QueryValid() { return IsLogonStartupEnabled(L"Orvane Volt Mira"); }

const RefusalCase kBadArguments[] = {
    {"EnableWithoutName", EnableWithoutName, -1, kEnableBadArgument},
    {"EnableWithoutPath", EnableWithoutPath, -1, kEnableBadArgument},
    {"DisableWithoutName", DisableWithoutName, -1, kDisableBadArgument},
    {"QueryWithoutName", QueryWithoutName, 0, kQueryBadArgument},
};
const RefusalCase kBusy[] = {
    {"Enable", EnableValid, -1, kEnableBusy},
    {"Disable", DisableValid, -1, kDisableBusy},
    {"Query", QueryValid, 0, kQueryBusy},
};
const RefusalCase kOldSystem[] = {
    {"Enable", EnableValid, -1, kEnableOldSystem},
    {"Disable", DisableValid, -1, kDisableOldSystem},
    {"Query", QueryValid, 0, kQueryOldSystem},
};

class Dispatch : public LogonStartTest {
 protected:
  // Runs each case and expects its refusal: value, the one text, no thread, nothing stored.
  static void ExpectRefusals(const RefusalCase* cases, size_t count, HANDLE busy) {
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(cases[i].name);
      MarkedState state;
      LogonStartCurrentState().busyThread = busy;
      ClearTraces();
      const int workers = WorkersStarted();
      EXPECT_EQ(cases[i].refusal, cases[i].call());
      EXPECT_EQ(std::vector<Trace>{TraceOf(cases[i].text)}, Traces());
      EXPECT_EQ(workers, WorkersStarted());
      MarkedState::ExpectUnchanged(busy);
    }
  }
};

TEST_F(Dispatch, RefusesMissingArgumentsBeforeAnythingElse) {
  // Also while the module is busy: the argument test comes first.
  static char otherWorker;
  ExpectRefusals(kBadArguments, 4, nullptr);
  ExpectRefusals(kBadArguments, 4, &otherWorker);
  EXPECT_EQ(std::vector<std::string>(), taskstub::Calls());
}

TEST_F(Dispatch, RefusesEveryOperationWhileBusy) {
  static char otherWorker;
  ExpectRefusals(kBusy, 3, &otherWorker);
  EXPECT_EQ(std::vector<std::string>(), taskstub::Calls());
}

TEST_F(Dispatch, AcceptsNullAuthorAndDescription) {
  LogonStartRequest request = FullRequest();
  request.author = nullptr;
  request.description = nullptr;
  EXPECT_EQ(0, EnableLogonStartup(request));
  EXPECT_EQ(std::vector<Trace>(), Traces());
  EXPECT_TRUE(taskstub::HasTask(request.taskName));
}

TEST_F(Dispatch, ServesExactlyOneOfTwoCallersAtOnce) {
  // Each round, two threads call together; the stand-in holds the first worker in Connect, so
  // the served call is still running when the other passes (or fails) the busy test. Exactly one
  // is refused, and the served request is the one registered: the refused caller overwrote
  // nothing.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    taskstub::Reset();
    ClearTraces();
    taskstub::BlockCall("ITaskService::Connect");
    LogonStartRequest requests[2] = {FullRequest(), FullRequest()};
    requests[0].taskName = L"First caller";
    requests[0].programPath = L"C:\\first.exe";
    requests[1].taskName = L"Second caller";
    requests[1].programPath = L"C:\\second.exe";
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> results[2] = {{1000}, {1000}};
    std::thread callers[2];
    for (int i = 0; i < 2; ++i) {
      callers[i] = std::thread([&, i] {
        WaitForSingleObject(go, INFINITE);
        results[i] = EnableLogonStartup(requests[i]);
      });
    }
    SetEvent(go);
    ASSERT_TRUE(taskstub::WaitUntilBlocked(10000));
    // The refused caller returns while the served one is held.
    EXPECT_TRUE(tw_test::WaitFor([&] { return results[0] == -1 || results[1] == -1; }, 10000));
    EXPECT_NE(nullptr, LogonStartCurrentState().busyThread);
    taskstub::Unblock();
    for (std::thread& caller : callers) caller.join();
    CloseHandle(go);

    const int served = results[0] == 0 ? 0 : 1;
    EXPECT_EQ(0, results[served]);
    EXPECT_EQ(-1, results[1 - served]);
    EXPECT_EQ(std::vector<Trace>{TraceOf(kEnableBusy)}, Traces());
    std::vector<taskstub::Registration> registrations = taskstub::Registrations();
    ASSERT_EQ(1u, registrations.size());
    EXPECT_EQ(requests[served].taskName, registrations[0].path);
    ASSERT_EQ(1u, registrations[0].definition.actions.size());
    EXPECT_EQ(requests[served].programPath, registrations[0].definition.actions[0].path.value);
    EXPECT_EQ(nullptr, LogonStartCurrentState().busyThread);
  }
  ExpectAllReleased();
}

// The window of a claim made in two steps, every time: the first caller is held right after its
// first access to the busy mark (ScopedBusyTestHold), and every operation is called meanwhile.
// A module that reads "idle" and claims itself only later lets each of them through; the claim
// made in the same step as the busy test refuses them all, and the held caller's request is the
// one served.
TEST_F(Dispatch, ACallerHeldAtItsBusyTestKeepsTheModule) {
  LogonStartRequest first = FullRequest();
  first.taskName = L"First caller";
  first.programPath = L"C:\\first.exe";
  ScopedBusyTestHold hold;
  ASSERT_TRUE(hold.installed());
  std::atomic<int> firstResult{1000};
  std::thread firstCaller([&] { firstResult = EnableLogonStartup(first); });
  const bool held = hold.WaitUntilHeld(10000);
  EXPECT_TRUE(held) << "the first caller never reached the busy mark";
  if (held) {
    EXPECT_TRUE(hold.heldAfterAWrite()) << "the first caller only read the busy mark";
    for (const RefusalCase& c : kBusy) {
      SCOPED_TRACE(c.name);
      ClearTraces();
      EXPECT_EQ(c.refusal, c.call());
      EXPECT_EQ(std::vector<Trace>{TraceOf(c.text)}, Traces());
    }
    EXPECT_EQ(0, WorkersStarted()) << "a worker started while the first caller held the module";
    EXPECT_EQ(1000, firstResult.load());
  }
  hold.Release();
  firstCaller.join();

  EXPECT_EQ(0, firstResult.load());
  std::vector<taskstub::Registration> registrations = taskstub::Registrations();
  ASSERT_EQ(1u, registrations.size());
  EXPECT_EQ(first.taskName, registrations[0].path);
  ASSERT_EQ(1u, registrations[0].definition.actions.size());
  EXPECT_EQ(first.programPath, registrations[0].definition.actions[0].path.value);
  for (const std::wstring& name : taskstub::DeleteTaskNames())
    EXPECT_EQ(first.taskName, name) << "a refused call reached the service";
  EXPECT_EQ(std::vector<std::wstring>(), taskstub::GetTaskPaths());
  EXPECT_EQ(nullptr, LogonStartCurrentState().busyThread);
  ExpectAllReleased();
}

TEST_F(Dispatch, IsIdleAgainAfterAFailureAndServesTheNextCall) {
  taskstub::FailCall("ITaskService::Connect", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), EnableLogonStartup(FullRequest()));
  EXPECT_EQ(nullptr, LogonStartCurrentState().busyThread);
  taskstub::Reset();
  ClearTraces();
  EXPECT_EQ(0, DisableLogonStartup(L"VoltMira"));
  EXPECT_EQ(std::vector<Trace>(), Traces());
  EXPECT_EQ(std::vector<std::wstring>{L"VoltMira"}, taskstub::DeleteTaskNames());
}

TEST_F(Dispatch, DisableAfterEnableChangesOnlyTheTaskName) {
  const wchar_t* later = L"VoltMira";
  LogonStartRequest request = FullRequest();
  request.allowParallelInstances = 7;
  ASSERT_EQ(0, EnableLogonStartup(request));
  ASSERT_EQ(0, DisableLogonStartup(later));
  const LogonStartState& s = LogonStartCurrentState();
  EXPECT_EQ(nullptr, s.busyThread);
  EXPECT_EQ(later, s.taskName);
  EXPECT_EQ(request.author, s.author);
  EXPECT_EQ(request.description, s.description);
  EXPECT_EQ(request.programPath, s.programPath);
  EXPECT_EQ(7, s.allowParallelInstances);
}

TEST_F(Dispatch, AWorkerThatCannotStartIsAFailureNotASuccess) {
  // Without a worker nothing was done: the removal and creation report the thread's error (or
  // E_FAIL when the system gives none, as HRESULT_FROM_WIN32(0) would read as success), the
  // query "not active". Wine has no way to refuse a thread, so CreateThread is made to fail.
  const struct {
    DWORD error;
    HRESULT result;
  } cases[] = {{ERROR_NOT_ENOUGH_MEMORY, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
               {ERROR_SUCCESS, E_FAIL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const int workers = WorkersStarted();
    RefuseWorkers(c.error);
    EXPECT_EQ(c.result, EnableLogonStartup(FullRequest()));
    EXPECT_EQ(c.result, DisableLogonStartup(L"VoltMira"));
    EXPECT_EQ(0, IsLogonStartupEnabled(L"VoltMira"));
    EXPECT_EQ(workers + 3, WorkersStarted());
    EXPECT_EQ(nullptr, LogonStartCurrentState().busyThread);
    EXPECT_EQ(std::vector<std::string>(), taskstub::Calls());
  }
  AllowWorkers();
  EXPECT_EQ(0, DisableLogonStartup(L"VoltMira"));
}

// Old systems, for real: a copy of this program under its own file name is given Windows XP
// (per-program version in the prefix) and runs the DISABLED_ test below.
TEST(OldSystem, EveryOperationIsRefusedOnWindowsXp) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring folder = tw_test::ScratchFolder(L"logonstart_xp");
  const std::wstring copy = folder + L"\\logonstart_on_xp.exe";
  ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
  ScopedXpVersion xp(L"logonstart_on_xp.exe");

  const std::wstring output = folder + L"\\output.txt";
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi = {};
  std::wstring line = L"\"" + copy +
                      L"\" --gtest_also_run_disabled_tests"
                      L" --gtest_filter=OldSystemChild.DISABLED_RefusesEveryOperation";
  ASSERT_TRUE(
      CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(out);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 60000));
  DWORD exitCode = 1;
  GetExitCodeProcess(pi.hProcess, &exitCode);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  const std::string text = tw_test::ReadTextFile(output);
  EXPECT_EQ(0u, exitCode) << text;
  EXPECT_NE(std::string::npos, text.find("[  PASSED  ] 1 test.")) << text;
  tw_test::RemoveTree(folder);
}

// Runs only in the copy that sees Windows XP (see above).
using OldSystemChild = Dispatch;
TEST_F(OldSystemChild, DISABLED_RefusesEveryOperation) {
  ASSERT_EQ(5, LOBYTE(LOWORD(GetVersion()))) << "this copy should see Windows XP";
  EXPECT_FALSE(IsLogonStartSupported());
  EXPECT_EQ(0, IsVistaOrLater());
  // The system test comes before the busy test, and the argument test before both.
  static char otherWorker;
  ExpectRefusals(kOldSystem, 3, nullptr);
  ExpectRefusals(kOldSystem, 3, &otherWorker);
  ExpectRefusals(kBadArguments, 4, nullptr);
  EXPECT_EQ(std::vector<std::string>(), taskstub::Calls());
}

}  // namespace
}  // namespace logonstart_test
