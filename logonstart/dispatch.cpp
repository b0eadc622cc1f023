// The three LogonStart operations: checks, the claim of the module, and the worker thread whose
// exit code is the operation's result.
#include "logonstart/logon_start.h"
#include "logonstart/logon_start_internal.h"
#include "util/base/handles.h"
#include "util/platform/winver.h"

namespace {

LogonStartState g_state = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
LogonStartTraceSink g_traceSink = nullptr;

// busyThread holds this address from the claim until the worker's handle replaces it, so the
// module reads as busy from the moment a call passes the busy test.
char g_claimMarker;

struct RefusalTexts {
  const wchar_t* badArgument;
  const wchar_t* oldSystem;
  const wchar_t* busy;
};

const RefusalTexts kEnableTexts = {
    L"<LogonStart> EnableLogonStartup - Parameter is invalided",
    L"<LogonStart> EnableLogonStartup - The function is unsupported for this OS",
    L"<LogonStart> EnableLogonStartup - The module is busy in handling other request"};
const RefusalTexts kDisableTexts = {
    L"<LogonStart> DisableLogonStartup - Parameter is invalided",
    L"<LogonStart> DisableLogonStartup - The function is unsupported for this OS",
    L"<LogonStart> DisableLogonStartup - The module is busy in handling other request"};
#ifndef LOGONSTART_NO_QUERY
const RefusalTexts kQueryTexts = {
    L"<LogonStart> IsLogonStartupEnabled - Parameter is invalided",
    L"<LogonStart> IsLogonStartupEnabled - The function is unsupported for this OS",
    L"<LogonStart> IsLogonStartupEnabled( - The module is busy in handling other request"};
#endif

// The three tests in their order; on success the module is claimed (marked busy) in the same
// atomic step as the busy test. False: the refusal's text has been handed to the hook.
bool ClaimModule(bool argumentsValid, const RefusalTexts& texts) {
  if (!argumentsValid) {
    LogonStartTrace(texts.badArgument);
    return false;
  }
  if (!IsLogonStartSupported()) {
    LogonStartTrace(texts.oldSystem);
    return false;
  }
  if (InterlockedCompareExchangePointer(&g_state.busyThread, &g_claimMarker, nullptr) != nullptr) {
    LogonStartTrace(texts.busy);
    return false;
  }
  return true;
}

// Runs worker on a thread of its own, waits for it without a time limit and returns its exit
// code; the module is idle again afterwards. When no thread can be made, returns
// noThreadResult(error) for the creation's error code.
int RunWorker(LPTHREAD_START_ROUTINE worker, int (*noThreadResult)(DWORD error)) {
  DWORD exitCode = 0;
  tw::UniqueKernelHandle thread(CreateThread(nullptr, 0, worker, nullptr, 0, nullptr));
  if (thread) {
    InterlockedExchangePointer(&g_state.busyThread, thread.get());
    WaitForSingleObject(thread.get(), INFINITE);
    GetExitCodeThread(thread.get(), &exitCode);
  } else {
    exitCode = static_cast<DWORD>(noThreadResult(GetLastError()));
  }
  InterlockedExchangePointer(&g_state.busyThread, nullptr);
  return static_cast<int>(exitCode);
}

// No worker, no work done: a failure, not a success.
int FailedToStart(DWORD error) {
  return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

LogonStartState& LogonStartCurrentState() { return g_state; }

bool IsLogonStartSupported() { return IsVistaOrLater() != 0; }

void SetLogonStartTraceSink(LogonStartTraceSink sink) { g_traceSink = sink; }

void LogonStartTrace(const wchar_t* text, ...) {
  LogonStartTraceSink sink = g_traceSink;
  if (sink == nullptr) return;
  va_list args;
  va_start(args, text);
  sink(text, args);
  va_end(args);
}

int EnableLogonStartup(LogonStartRequest request) {
  if (!ClaimModule(request.taskName != nullptr && request.programPath != nullptr, kEnableTexts))
    return -1;
  g_state.author = request.author;
  g_state.taskName = request.taskName;
  g_state.description = request.description;
  g_state.programPath = request.programPath;
  g_state.allowParallelInstances = request.allowParallelInstances;
  return RunWorker(EnableLogonStartupWorker, FailedToStart);
}

int DisableLogonStartup(const wchar_t* taskName) {
  if (!ClaimModule(taskName != nullptr, kDisableTexts)) return -1;
  g_state.taskName = taskName;
  return RunWorker(DisableLogonStartupWorker, FailedToStart);
}

#ifndef LOGONSTART_NO_QUERY
int IsLogonStartupEnabled(const wchar_t* taskName) {
  if (!ClaimModule(taskName != nullptr, kQueryTexts)) return 0;
  g_state.taskName = taskName;
  return RunWorker(IsLogonStartupEnabledWorker, [](DWORD) { return 0; });
}
#endif
