#include "logonstart/scheduler_session.h"

#include "logonstart/logon_start_internal.h"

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
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) {  // RPC_E_TOO_LATE: the process's settings stay
    LogonStartTrace(texts.coInitializeSecurity, hr);
    return hr;
  }
  return S_OK;
}

HRESULT OpenRootFolder(const SchedulerOpeningTexts& texts, tw::ComPtr<ITaskService>& service,
                       tw::ComPtr<ITaskFolder>& folder) {
  HRESULT hr = CoCreateInstance(__uuidof(TaskScheduler), nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(ITaskService), service.put_void());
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
  if (!folder) {  // only a missing folder ends the opening
    if (SUCCEEDED(hr)) hr = E_POINTER;
    LogonStartTrace(texts.rootFolder, hr);
    service.reset();
    return hr;
  }
  return S_OK;
}
