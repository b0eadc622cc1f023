/*
 * Backs the LogonStart tests: an in-process Task Scheduler serves the whole run, and import hooks
 * put the fakes below between the module and the system. SetUp resets the process-wide counters
 * and answers, installs the hooks and then fetches the real functions the fakes forward to. During
 * a test the fakes run on whichever thread calls them, recording arguments and counts and
 * forwarding the call or giving the answer the test chose. COM records and traces are shared under
 * one mutex, while thread and string accounting uses atomics. TearDown compares the totals before
 * the hooks go.
 */
#include "tests/logonstart/fixture.h"

#include <atomic>
#include <mutex>
#include <ostream>

#include "tests/support/machine.h"
#include "tests/taskstub/in_process.h"

namespace logonstart_test {
namespace {

// The stand-in is this program's Task Scheduler for the whole run.
class StandInEnvironment : public ::testing::Environment {
 public:
  // Registration waits for SetUp because the environment object itself is built during static
  // initialization, before main. GoogleTest owns that object and calls SetUp ahead of the first
  // test.
  void SetUp() override {
    scheduler_.reset(new taskstub::ScopedInProcessScheduler());
    ASSERT_EQ(S_OK, scheduler_->registered());
  }
  void TearDown() override { scheduler_.reset(); }

 private:
  std::unique_ptr<taskstub::ScopedInProcessScheduler> scheduler_;
};
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new StandInEnvironment());

// Guards g_traces, g_answers and g_calls, which worker threads use while the test thread reads or
// replaces them. The fakes release it before calling a real COM function.
std::mutex g_mutex;
std::vector<Trace> g_traces;
ComAnswers g_answers;
ComCalls g_calls;

using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoInitializeSecurityFn = HRESULT(WINAPI*)(PSECURITY_DESCRIPTOR, LONG,
                                                SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD,
                                                void*, DWORD, void*);
using CoUninitializeFn = void(WINAPI*)();
CoInitializeExFn g_realCoInitializeEx = nullptr;
CoInitializeSecurityFn g_realCoInitializeSecurity = nullptr;
CoUninitializeFn g_realCoUninitialize = nullptr;

// Worker threads and BSTRs are accounted without locks: the mutex's own implementation may call
// the intercepted CloseHandle.
using CreateThreadFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                       LPVOID, DWORD, LPDWORD);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);
using SysAllocStringFn = BSTR(WINAPI*)(const OLECHAR*);
using SysFreeStringFn = void(WINAPI*)(BSTR);
using VariantClearFn = HRESULT(WINAPI*)(VARIANTARG*);
CreateThreadFn g_realCreateThread = nullptr;
CloseHandleFn g_realCloseHandle = nullptr;
SysAllocStringFn g_realSysAllocString = nullptr;
SysFreeStringFn g_realSysFreeString = nullptr;
VariantClearFn g_realVariantClear = nullptr;

std::atomic<int> g_workersStarted{0};
std::atomic<bool> g_refuseWorkers{false};
std::atomic<DWORD> g_workerError{0};
// A null slot is free. A handle that finds all eight slots taken is not recorded, so its closing
// would go unchecked.
std::atomic<HANDLE> g_openWorkers[8];  // handles of workers not closed yet; one at a time runs
std::atomic<int> g_bstrsMade{0};
std::atomic<int> g_bstrsFreed{0};
// Only the pointer is kept, so the text given to RefuseString must outlive the refusal.
std::atomic<const wchar_t*> g_refusedText{nullptr};
std::atomic<int> g_refusedOccurrence{0};
std::atomic<int> g_refusedSeen{0};

bool IsWorker(LPTHREAD_START_ROUTINE start) {
  return start == &EnableLogonStartupWorker || start == &DisableLogonStartupWorker ||
         start == &IsLogonStartupEnabledWorker;
}

// Threads with other start routines pass straight through. A worker is counted before the refusal
// is decided, so WorkersStarted includes refused attempts.
HANDLE WINAPI FakeCreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                               LPVOID param, DWORD flags, LPDWORD id) {
  if (!IsWorker(start)) return g_realCreateThread(sa, stack, start, param, flags, id);
  ++g_workersStarted;
  if (g_refuseWorkers) {
    SetLastError(g_workerError);
    return nullptr;
  }
  HANDLE thread = g_realCreateThread(sa, stack, start, param, flags, id);
  for (std::atomic<HANDLE>& slot : g_openWorkers) {
    // Reset for each slot, because a failed compare_exchange_strong overwrites its expected value
    // with what the slot held.
    HANDLE none = nullptr;
    if (thread == nullptr || slot.compare_exchange_strong(none, thread)) break;
  }
  return thread;
}

// The slot is emptied before the real close. Once a handle is closed, the system may give the same
// value to a new thread, and clearing afterwards could erase that thread's record.
BOOL WINAPI FakeCloseHandle(HANDLE handle) {
  for (std::atomic<HANDLE>& slot : g_openWorkers) {
    HANDLE expected = handle;
    if (handle == nullptr || slot.compare_exchange_strong(expected, nullptr)) break;
  }
  return g_realCloseHandle(handle);
}

BSTR WINAPI FakeSysAllocString(const OLECHAR* text) {
  const wchar_t* refused = g_refusedText;
  if (text != nullptr && refused != nullptr && lstrcmpW(text, refused) == 0) {
    // Only strings equal to the refused text are counted. With occurrence 2, the first match is
    // made (seen 1), the second gets null (seen 2) and the third is made again (seen 3); with
    // occurrence 0 every match gets null.
    const int seen = ++g_refusedSeen;
    const int occurrence = g_refusedOccurrence;
    if (occurrence == 0 || seen == occurrence) return nullptr;
  }
  BSTR made = g_realSysAllocString(text);
  if (made != nullptr) ++g_bstrsMade;
  return made;
}

void WINAPI FakeSysFreeString(BSTR text) {
  // Freeing null is legal and does nothing; it is left out because g_bstrsMade counts only
  // non-null strings.
  if (text != nullptr) ++g_bstrsFreed;
  g_realSysFreeString(text);
}

HRESULT WINAPI FakeVariantClear(VARIANTARG* v) {
  // VariantClear frees the string inside OLEAUT32, out of reach of this program's SysFreeString
  // hook, so it is counted here. The check comes before the real call, which resets vt to
  // VT_EMPTY.
  if (v != nullptr && v->vt == VT_BSTR && v->bstrVal != nullptr) ++g_bstrsFreed;
  return g_realVariantClear(v);
}

void Sink(const wchar_t* text, va_list args) {
  Trace trace;
  trace.text = text;
  // The text is stored unformatted, so tests compare the format string itself. An argument is read
  // only when "%x" announces one, since va_arg without a matching argument is undefined.
  if (trace.text.find(L"%x") != std::wstring::npos) {
    trace.hasValue = true;
    trace.value = va_arg(args, unsigned);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_traces.push_back(trace);
}

HRESULT WINAPI FakeCoInitializeEx(LPVOID reserved, DWORD model) {
  ComAnswers answers;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_calls.coInitializeEx;
    g_calls.coInitializeExModel = model;
    answers = g_answers;
  }
  if (answers.coInitializeExPass) return g_realCoInitializeEx(reserved, model);
  // Entering COM for real while reporting another result keeps the thread usable and balances the
  // real CoUninitialize, which FakeCoUninitialize makes every time.
  if (answers.coInitializeExCallsReal) g_realCoInitializeEx(reserved, model);
  return answers.coInitializeEx;
}

HRESULT WINAPI FakeCoInitializeSecurity(PSECURITY_DESCRIPTOR sd, LONG authnServices,
                                        SOLE_AUTHENTICATION_SERVICE* services, void* reserved1,
                                        DWORD authnLevel, DWORD impLevel, void* authList,
                                        DWORD capabilities, void* reserved3) {
  // The arguments are recorded before the answer is chosen, so a test can check them even when the
  // call is answered without reaching COM.
  ComAnswers answers;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_calls.coInitializeSecurity;
    g_calls.securityAuthnServices = authnServices;
    g_calls.securityAuthnLevel = authnLevel;
    g_calls.securityImpLevel = impLevel;
    g_calls.securityCapabilities = capabilities;
    g_calls.securityPointersNull = sd == nullptr && services == nullptr && reserved1 == nullptr &&
                                   authList == nullptr && reserved3 == nullptr;
    answers = g_answers;
  }
  if (!answers.coInitializeSecurityPass) return answers.coInitializeSecurity;
  return g_realCoInitializeSecurity(sd, authnServices, services, reserved1, authnLevel, impLevel,
                                    authList, capabilities, reserved3);
}

// Leaving COM with a stand-in object still referenced means a release came after
// CoUninitialize (or never): noted for ExpectNothingLeaked.
void WINAPI FakeCoUninitialize() {
  // Taken before the real call, so it shows what was still referenced at the moment of leaving.
  // Each offending call appends its own bracketed group, and an empty string means there was none.
  const std::string live = taskstub::LiveObjects();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_calls.coUninitialize;
    if (!live.empty()) g_calls.liveAtUninitialize += "[" + live + "]";
  }
  g_realCoUninitialize();
}

}  // namespace

void PrintTo(const Trace& trace, std::ostream* os) {
  *os << "\"" << tw_test::Narrow(trace.text) << "\"";
  if (trace.hasValue) {
    // Eight hex digits and the terminator need 9 of the 16 characters; E_NOTIMPL prints as
    // 80004001.
    char hex[16];
    wsprintfA(hex, "%08X", trace.value);
    *os << " with " << hex;
  }
}

Trace TraceOf(const wchar_t* text) { return Trace{text, false, 0}; }
// The value is marked present even for S_OK, so this differs from the overload without a value.
// The cast matches the unsigned that Sink reads.
Trace TraceOf(const wchar_t* text, HRESULT hr) {
  return Trace{text, true, static_cast<unsigned>(hr)};
}

void LogonStartTest::SetUp() {
  taskstub::Reset();
  ClearTraces();
  Answer(ComAnswers());
  ClearCom();
  g_workersStarted = 0;
  AllowWorkers();
  for (std::atomic<HANDLE>& slot : g_openWorkers) slot = nullptr;
  g_bstrsMade = 0;
  g_bstrsFreed = 0;
  RefuseString(nullptr, 0);
  SetLogonStartTraceSink(&Sink);
  hooks_.emplace_back(new tw_test::ScopedImportHook("ole32.dll", "CoInitializeEx",
                                                    reinterpret_cast<void*>(&FakeCoInitializeEx)));
  hooks_.emplace_back(new tw_test::ScopedImportHook(
      "ole32.dll", "CoInitializeSecurity", reinterpret_cast<void*>(&FakeCoInitializeSecurity)));
  hooks_.emplace_back(new tw_test::ScopedImportHook("ole32.dll", "CoUninitialize",
                                                    reinterpret_cast<void*>(&FakeCoUninitialize)));
  hooks_.emplace_back(new tw_test::ScopedImportHook("KERNEL32.dll", "CreateThread",
                                                    reinterpret_cast<void*>(&FakeCreateThread)));
  hooks_.emplace_back(new tw_test::ScopedImportHook("KERNEL32.dll", "CloseHandle",
                                                    reinterpret_cast<void*>(&FakeCloseHandle)));
  hooks_.emplace_back(new tw_test::ScopedImportHook("OLEAUT32.dll", "SysAllocString",
                                                    reinterpret_cast<void*>(&FakeSysAllocString)));
  hooks_.emplace_back(new tw_test::ScopedImportHook("OLEAUT32.dll", "SysFreeString",
                                                    reinterpret_cast<void*>(&FakeSysFreeString)));
  hooks_.emplace_back(new tw_test::ScopedImportHook("OLEAUT32.dll", "VariantClear",
                                                    reinterpret_cast<void*>(&FakeVariantClear)));
  // A failed assertion leaves SetUp here, before the originals are fetched; GoogleTest then skips
  // the test body but still runs TearDown.
  for (const auto& hook : hooks_) ASSERT_TRUE(hook->installed());
  // The indexes follow the order of the emplace_back calls above. A hook added anywhere but at the
  // end shifts them and would give a fake the wrong function to forward to.
  g_realCoInitializeEx = hooks_[0]->original<CoInitializeExFn>();
  g_realCoInitializeSecurity = hooks_[1]->original<CoInitializeSecurityFn>();
  g_realCoUninitialize = hooks_[2]->original<CoUninitializeFn>();
  g_realCreateThread = hooks_[3]->original<CreateThreadFn>();
  g_realCloseHandle = hooks_[4]->original<CloseHandleFn>();
  g_realSysAllocString = hooks_[5]->original<SysAllocStringFn>();
  g_realSysFreeString = hooks_[6]->original<SysFreeStringFn>();
  g_realVariantClear = hooks_[7]->original<VariantClearFn>();
}

void LogonStartTest::TearDown() {
  taskstub::Unblock();
  ExpectNothingLeaked();
  SetLogonStartTraceSink(nullptr);
  hooks_.clear();
}

int LogonStartTest::WorkersStarted() { return g_workersStarted; }

void LogonStartTest::RefuseWorkers(DWORD error) {
  // Stored before the flag is raised, so a thread that sees the refusal also finds its error code.
  g_workerError = error;
  g_refuseWorkers = true;
}

void LogonStartTest::AllowWorkers() { g_refuseWorkers = false; }

void LogonStartTest::RefuseString(const wchar_t* text, int occurrence) {
  // Withdrawn first and published last, so a call that reads the text in between finds nothing to
  // refuse instead of a new text with an old count.
  g_refusedText = nullptr;
  g_refusedOccurrence = occurrence;
  g_refusedSeen = 0;
  g_refusedText = text;
}

// Compares totals, so the workers must be done: a string still held by a running one shows up as a
// difference. Each open handle adds a word, two giving " open open".
void LogonStartTest::ExpectNothingLeaked() {
  std::string open;
  for (std::atomic<HANDLE>& slot : g_openWorkers) {
    if (slot.load() != nullptr) open += " open";
  }
  EXPECT_EQ("", open) << "worker thread handles not closed";
  EXPECT_EQ(g_bstrsMade.load(), g_bstrsFreed.load()) << "BSTRs made and freed";
  EXPECT_EQ("", Com().liveAtUninitialize) << "stand-in objects referenced at CoUninitialize";
}

std::vector<Trace> LogonStartTest::Traces() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_traces;
}

void LogonStartTest::ClearTraces() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_traces.clear();
}

// Replaces the whole set, so fields the caller leaves at their defaults go back to passing
// through.
void LogonStartTest::Answer(const ComAnswers& answers) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers = answers;
}

ComCalls LogonStartTest::Com() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

void LogonStartTest::ClearCom() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls = ComCalls();
}

// TearDown does not call this; a test that wants these checks has to ask for them.
void LogonStartTest::ExpectAllReleased() {
  EXPECT_EQ("", taskstub::LiveObjects()) << "objects still referenced";
  EXPECT_EQ(0, taskstub::OverReleases()) << "releases too many";
  EXPECT_EQ(std::vector<std::string>(), taskstub::UnexpectedCalls());
}

LogonStartRequest FullRequest() {
  return LogonStartRequest{L"Orvane Volt Mira", L"Orvanix Computer Inc.", L"Starts the tray",
                           L"\"C:\\Program Files\\Orvane Volt Mira\\VoltMira.exe\" /tray", 1};
}

ScopedXpVersion::ScopedXpVersion(const std::wstring& exeName)
    : key_(L"Software\\Wine\\AppDefaults\\" + exeName) {
  tw_test::SetRegString(HKEY_CURRENT_USER, key_, L"Version", L"winxp64");
}

// Removes the program's whole key, not just the Version value the constructor wrote.
ScopedXpVersion::~ScopedXpVersion() { tw_test::DeleteRegTree(HKEY_CURRENT_USER, key_); }

}  // namespace logonstart_test
