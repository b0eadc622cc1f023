// What the LogonStart tests share: the stand-in Task Scheduler registered in this program, the
// module's trace hook observed, and the worker's COM calls (CoInitializeEx, CoInitializeSecurity,
// CoUninitialize) counted and, where a test asks, answered differently. Those three are
// intercepted in this program's import table because the answers the tests need
// (S_FALSE, RPC_E_CHANGED_MODE, RPC_E_TOO_LATE, failures) cannot be had on demand from a fresh
// worker thread.
//
// Every test also checks, when it ends, that nothing leaked on its paths: each worker thread's
// handle was closed (CreateThread and CloseHandle observed), each BSTR made was freed
// (SysAllocString against SysFreeString and VariantClear of a VT_BSTR), and no stand-in object
// was still referenced when COM was left (CoUninitialize). The same interceptions let a test
// refuse a thread or a string: Wine cannot be made to run out of either on demand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logonstart/logon_start.h"
#include "logonstart/logon_start_internal.h"
#include "tests/support/import_hook.h"
#include "tests/taskstub/stand_in.h"

namespace logonstart_test {

// One message handed to LogonStartTrace: its text, and the value for "%x" if it has one.
struct Trace {
  std::wstring text;
  bool hasValue = false;
  unsigned value = 0;
  bool operator==(const Trace& o) const {
    return text == o.text && hasValue == o.hasValue && value == o.value;
  }
};
void PrintTo(const Trace& trace, std::ostream* os);

Trace TraceOf(const wchar_t* text);              // a text without a value
Trace TraceOf(const wchar_t* text, HRESULT hr);  // a text with its HRESULT

// How the intercepted COM calls answer. Pass: the real call's result.
struct ComAnswers {
  HRESULT coInitializeEx = S_OK;
  bool coInitializeExPass = true;       // false: coInitializeEx is the answer
  bool coInitializeExCallsReal = true;  // the real call is made even when the answer is another
  HRESULT coInitializeSecurity = S_OK;
  bool coInitializeSecurityPass = true;
};

// What the intercepted COM calls saw.
struct ComCalls {
  int coInitializeEx = 0;
  DWORD coInitializeExModel = 0xdeadbeef;
  int coInitializeSecurity = 0;
  LONG securityAuthnServices = 0;
  DWORD securityAuthnLevel = 0;
  DWORD securityImpLevel = 0;
  DWORD securityCapabilities = 0xdeadbeef;
  bool securityPointersNull = false;
  int coUninitialize = 0;
  std::string liveAtUninitialize;  // stand-in objects still referenced at a CoUninitialize
};

class LogonStartTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::vector<Trace> Traces();
  static void ClearTraces();
  static void Answer(const ComAnswers& answers);
  static ComCalls Com();
  static void ClearCom();

  // Worker threads the module asked CreateThread for (the module's only way to start one).
  static int WorkersStarted();
  // From now on CreateThread refuses the module's workers with error (0: no error code set).
  static void RefuseWorkers(DWORD error);
  static void AllowWorkers();
  // SysAllocString answers null for the occurrence-th string equal to text (1 for the first,
  // 0 for every one); null text: none refused. The count starts again with each call.
  static void RefuseString(const wchar_t* text, int occurrence);

  // Every interface the stand-in handed out was released, none once too often, and nothing was
  // called that the stand-in does not model.
  static void ExpectAllReleased();
  // Every worker handle closed, every BSTR freed, nothing referenced when COM was left.
  static void ExpectNothingLeaked();

 private:
  std::vector<std::unique_ptr<tw_test::ScopedImportHook>> hooks_;
};

// A request with every field given.
LogonStartRequest FullRequest();

// Registry value HKCU\Software\Wine\AppDefaults\<exe>\Version = winxp64 while it lives: the
// program of that file name then sees Windows XP.
class ScopedXpVersion {
 public:
  explicit ScopedXpVersion(const std::wstring& exeName);
  ~ScopedXpVersion();

 private:
  std::wstring key_;
};

}  // namespace logonstart_test
