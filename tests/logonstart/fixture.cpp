#include "tests/logonstart/fixture.h"

#include <mutex>
#include <ostream>

#include "tests/support/machine.h"
#include "tests/taskstub/in_process.h"

namespace logonstart_test {
namespace {

// The stand-in is this program's Task Scheduler for the whole run.
class StandInEnvironment : public ::testing::Environment {
 public:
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

std::mutex g_mutex;
std::vector<Trace> g_traces;
ComAnswers g_answers;
ComCalls g_calls;

using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoInitializeSecurityFn = HRESULT(WINAPI*)(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*,
                                                void*, DWORD, DWORD, void*, DWORD, void*);
using CoUninitializeFn = void(WINAPI*)();
CoInitializeExFn g_realCoInitializeEx = nullptr;
CoInitializeSecurityFn g_realCoInitializeSecurity = nullptr;
CoUninitializeFn g_realCoUninitialize = nullptr;

void Sink(const wchar_t* text, va_list args) {
  Trace trace;
  trace.text = text;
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
  if (answers.coInitializeExCallsReal) g_realCoInitializeEx(reserved, model);
  return answers.coInitializeEx;
}

HRESULT WINAPI FakeCoInitializeSecurity(PSECURITY_DESCRIPTOR sd, LONG authnServices,
                                        SOLE_AUTHENTICATION_SERVICE* services, void* reserved1,
                                        DWORD authnLevel, DWORD impLevel, void* authList,
                                        DWORD capabilities, void* reserved3) {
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

void WINAPI FakeCoUninitialize() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_calls.coUninitialize;
  }
  g_realCoUninitialize();
}

}  // namespace

void PrintTo(const Trace& trace, std::ostream* os) {
  *os << "\"" << tw_test::Narrow(trace.text) << "\"";
  if (trace.hasValue) {
    char hex[16];
    wsprintfA(hex, "%08X", trace.value);
    *os << " with " << hex;
  }
}

Trace TraceOf(const wchar_t* text) { return Trace{text, false, 0}; }
Trace TraceOf(const wchar_t* text, HRESULT hr) {
  return Trace{text, true, static_cast<unsigned>(hr)};
}

void LogonStartTest::SetUp() {
  taskstub::Reset();
  ClearTraces();
  Answer(ComAnswers());
  ClearCom();
  SetLogonStartTraceSink(&Sink);
  hooks_.emplace_back(new tw_test::ScopedImportHook("ole32.dll", "CoInitializeEx",
                                                    reinterpret_cast<void*>(&FakeCoInitializeEx)));
  hooks_.emplace_back(new tw_test::ScopedImportHook(
      "ole32.dll", "CoInitializeSecurity", reinterpret_cast<void*>(&FakeCoInitializeSecurity)));
  hooks_.emplace_back(new tw_test::ScopedImportHook("ole32.dll", "CoUninitialize",
                                                    reinterpret_cast<void*>(&FakeCoUninitialize)));
  for (const auto& hook : hooks_) ASSERT_TRUE(hook->installed());
  g_realCoInitializeEx = hooks_[0]->original<CoInitializeExFn>();
  g_realCoInitializeSecurity = hooks_[1]->original<CoInitializeSecurityFn>();
  g_realCoUninitialize = hooks_[2]->original<CoUninitializeFn>();
}

void LogonStartTest::TearDown() {
  taskstub::Unblock();
  SetLogonStartTraceSink(nullptr);
  hooks_.clear();
}

std::vector<Trace> LogonStartTest::Traces() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_traces;
}

void LogonStartTest::ClearTraces() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_traces.clear();
}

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

ScopedXpVersion::~ScopedXpVersion() { tw_test::DeleteRegTree(HKEY_CURRENT_USER, key_); }

}  // namespace logonstart_test
