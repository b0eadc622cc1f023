#include "logonstart/scheduler_session.h"

#include "logonstart/logon_start_internal.h"

namespace {

// Joins the worker thread to the multithreaded apartment through com (the session's, held
// before every interface): CoInitializeEx and, unless the thread had joined before
// (S_FALSE), CoInitializeSecurity. com leaves the apartment at its scope's end exactly when the
// joining call neither failed (RPC_E_CHANGED_MODE aside) nor answered S_FALSE. S_OK to go on;
// otherwise the failing result, its text already handed to the hook. RPC_E_CHANGED_MODE and
// RPC_E_TOO_LATE go on.
HRESULT JoinSchedulerApartment(tw::ComApartment& com, const SchedulerOpeningTexts& texts) {
  HRESULT hr = com.Join(COINIT_MULTITHREADED);
  if (hr == S_FALSE) {  // joined before: security stays, no CoUninitialize
    // Against COM's rule, kept as the module always had it: the worker's thread ends next.
    com.LeaveOnExit(false);
    return S_OK;
  }
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
    LogonStartTrace(texts.coInitializeEx, hr);
    return hr;
  }
  // Also after RPC_E_CHANGED_MODE, against COM's rule and kept likewise (the thread ends next).
  com.LeaveOnExit(true);
  // COM security belongs to the whole process, so another component may already have fixed it; -1
  // lets COM choose the authentication services.
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) {  // RPC_E_TOO_LATE: the process's settings stay
    LogonStartTrace(texts.coInitializeSecurity, hr);
    return hr;
  }
  return S_OK;
}

// Creates the task service, connects it to the local computer as the current user and gets the
// root folder. S_OK with the folder set when every step worked; otherwise the failing step's
// result (E_POINTER for a service or folder that "succeeded" without the object), its text
// handed to the hook, and no folder held.
HRESULT OpenRootFolder(const SchedulerOpeningTexts& texts, tw::ComPtr<ITaskService>& service,
                       tw::ComPtr<ITaskFolder>& folder) {
  HRESULT hr = CoCreateInstance(__uuidof(TaskScheduler), nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(ITaskService), service.put_void());
  // Rules out a null service before Connect is called through it.
  hr = ResultWithObject(hr, service);
  if (FAILED(hr)) {
    LogonStartTrace(texts.coCreate, hr);
    return hr;
  }
  tw::Variant none;  // server, user, domain, password: all empty
  hr = service->Connect(none.get(), none.get(), none.get(), none.get());
  if (FAILED(hr)) {
    LogonStartTrace(texts.connect, hr);
    service.reset();
    return hr;
  }
  tw::Bstr root(L"\\");
  hr = root.get() ? service->GetFolder(root.get(), folder.put()) : E_OUTOFMEMORY;
  // Tests the pointer, not hr: S_OK with a null folder becomes E_POINTER, while E_OUTOFMEMORY from
  // a failed root string passes through unchanged.
  if (!folder) {  // only a missing folder ends the opening
    if (SUCCEEDED(hr)) hr = E_POINTER;
    LogonStartTrace(texts.rootFolder, hr);
    service.reset();
    return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT SchedulerSession::Open(const SchedulerOpeningTexts& texts) {
  const HRESULT hr = JoinSchedulerApartment(com, texts);
  if (FAILED(hr)) return hr;
  return OpenRootFolder(texts, service, folder);
}
