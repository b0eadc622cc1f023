// The worker behind DisableLogonStartup: deletes the task from the root folder. A task that is
// not there counts as deleted.
#include "logonstart/logon_start_internal.h"
#include "logonstart/scheduler_session.h"

namespace {

const SchedulerOpeningTexts kOpening = {
    L"<LogonStart> DisableLogonStartup - CoInitializeEx failed: %x",
    L"<LogonStart> DisableLogonStartup - CoInitializeSecurity failed: %x",
    L"<LogonStart> DisableLogonStartup - Failed to CoCreate an instance of the TaskService class: %x",
    L"<LogonStart> DisableLogonStartup - ITaskService::Connect failed: %x",
    L"<LogonStart> DisableLogonStartup - Cannot get Root Folder pointer: %x"};

}  // namespace

DWORD WINAPI DisableLogonStartupWorker(LPVOID) {
  SchedulerSession session;
  const HRESULT hr = session.Open(kOpening);
  if (FAILED(hr)) return static_cast<DWORD>(hr);
  tw::Bstr name(LogonStartCurrentState().taskName);
  if (!name.get()) return static_cast<DWORD>(E_OUTOFMEMORY);  // nothing could be asked
  session.folder->DeleteTask(name.get(), 0);                  // result ignored: missing is deleted
  return 0;
}
