// The worker behind IsLogonStartupEnabled: 1 when the task exists, is enabled and its first
// trigger is an enabled logon trigger; 0 otherwise, failures included. Left out of Launcher.
#ifndef LOGONSTART_NO_QUERY

#include "logonstart/logon_start_internal.h"
#include "logonstart/scheduler_session.h"

namespace {

const SchedulerOpeningTexts kOpening = {
    L"<LogonStart> IsLogonStartupEnabled - CoInitializeEx failed: %x",
    L"<LogonStart> IsLogonStartupEnabled - CoInitializeSecurity failed: %x",
    L"<LogonStart> IsLogonStartupEnabled - Failed to CoCreate an instance of the TaskService class: %x",
    L"<LogonStart> IsLogonStartupEnabled - ITaskService::Connect failed: %x",
    L"<LogonStart> IsLogonStartupEnabled - Cannot get Root Folder pointer: %x"};

// The registered task at "\" + taskName, or nothing. The path is built in a buffer of the
// name's length plus 2 (backslash, name, terminator), so the name is never cut.
void GetTaskByName(ITaskFolder* folder, const wchar_t* taskName,
                   tw::ComPtr<IRegisteredTask>& task) {
  const SIZE_T length = static_cast<SIZE_T>(lstrlenW(taskName));
  tw::UniqueHeapMem buffer(HeapAlloc(GetProcessHeap(), 0, (length + 2) * sizeof(wchar_t)));
  if (!buffer) return;
  auto* path = static_cast<wchar_t*>(buffer.get());
  path[0] = L'\\';
  CopyMemory(path + 1, taskName, length * sizeof(wchar_t));
  path[length + 1] = L'\0';
  tw::Bstr bstrPath(path);
  if (bstrPath.get()) folder->GetTask(bstrPath.get(), task.put());  // only the task counts
}

// True when the task's first trigger (get_Item counts from 1) is an enabled logon trigger.
bool FirstTriggerIsEnabledLogon(IRegisteredTask* task) {
  tw::ComPtr<ITaskDefinition> definition;
  if (FAILED(task->get_Definition(definition.put())) || !definition) return false;
  tw::ComPtr<ITriggerCollection> triggers;
  if (FAILED(definition->get_Triggers(triggers.put())) || !triggers) return false;
  tw::ComPtr<ITrigger> trigger;
  triggers->get_Item(1, trigger.put());
  if (!trigger) return false;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
  trigger->get_Enabled(&enabled);
  trigger->get_Type(&type);
  return enabled == VARIANT_TRUE && type == TASK_TRIGGER_LOGON;
}

}  // namespace

DWORD WINAPI IsLogonStartupEnabledWorker(LPVOID) {
  SchedulerSession session;
  if (FAILED(session.Open(kOpening))) return 0;
  session.service.reset();

  DWORD result = 0;
  tw::ComPtr<IRegisteredTask> task;
  GetTaskByName(session.folder.get(), LogonStartCurrentState().taskName, task);
  if (task) {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    task->get_Enabled(&enabled);
    if (enabled == VARIANT_TRUE && FirstTriggerIsEnabledLogon(task.get())) result = 1;
  }
  return result;
}

#endif  // LOGONSTART_NO_QUERY
