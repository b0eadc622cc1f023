// The worker behind EnableLogonStartup: builds the logon task (highest run level, for the local
// Administrators group) and registers it in the root folder in place of any task of that name.
#include "logonstart/logon_start_internal.h"
#include "logonstart/scheduler_session.h"

namespace {

const SchedulerOpeningTexts kOpening = {
    L"<LogonStart> EnableLogonStartup - CoInitializeEx failed: %x",
    L"<LogonStart> EnableLogonStartup - CoInitializeSecurity failed: %x",
    L"<LogonStart> EnableLogonStartup - Failed to CoCreate an instance of the TaskService class: %x",
    L"<LogonStart> EnableLogonStartup - ITaskService::Connect failed: %x",
    L"<LogonStart> EnableLogonStartup - Cannot get Root Folder pointer: %x"};

// Hands text and hr to the hook and gives hr back; the caller's owners release what is held.
HRESULT Fail(const wchar_t* text, HRESULT hr) {
  LogonStartTrace(text, hr);
  return hr;
}

// The local name of the built-in Administrators group (S-1-5-32-544) in name; empty when the
// SID cannot be built or the look-up fails.
void AdministratorsGroupName(wchar_t (&name)[256]) {
  char account[256] = {};
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                               DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid)) {
    tw::UniqueSid owned(sid);
    char domain[256] = {};
    DWORD accountSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidA(nullptr, owned.get(), account, &accountSize, domain, &domainSize, &use))
      account[0] = '\0';
  }
  for (wchar_t& c : name) c = L'\0';
  // At most 255 bytes convert into at most 255 characters: the terminator stays.
  MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, account, lstrlenA(account), name, 256);
}

// Author and description into the registration information; not touched when both are null.
HRESULT SetRegistrationInfo(ITaskDefinition* definition, const wchar_t* author,
                            const wchar_t* description) {
  if (author == nullptr && description == nullptr) return S_OK;
  tw::ComPtr<IRegistrationInfo> info;
  HRESULT hr = ResultWithObject(definition->get_RegistrationInfo(info.put()), info);
  if (FAILED(hr))
    return Fail(L"<LogonStart> EnableLogonStartup - Cannot get identification pointer: %x", hr);
  if (author != nullptr) {
    tw::Bstr text(author);
    hr = text.get() ? info->put_Author(text.get()) : E_OUTOFMEMORY;
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot put identification info: %x", hr);
  }
  if (description != nullptr) {
    tw::Bstr text(description);
    hr = text.get() ? info->put_Description(text.get()) : E_OUTOFMEMORY;
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot put task description: %x", hr);
  }
  return S_OK;
}

// One logon trigger, none of its own properties set.
HRESULT AddLogonTrigger(ITaskDefinition* definition) {
  tw::ComPtr<ITriggerCollection> triggers;
  HRESULT hr = ResultWithObject(definition->get_Triggers(triggers.put()), triggers);
  if (FAILED(hr))
    return Fail(L"<LogonStart> EnableLogonStartup - Cannot get trigger collection: %x", hr);
  tw::ComPtr<ITrigger> trigger;
  hr = triggers->Create(TASK_TRIGGER_LOGON, trigger.put());
  triggers.reset();
  if (FAILED(hr))
    return Fail(L"<LogonStart> EnableLogonStartup - Cannot add logon trigger to the Task %x", hr);
  return S_OK;
}

// "Principal1", the interactive token, the highest run level. Only the run level's failure ends
// the work.
HRESULT SetPrincipal(ITaskDefinition* definition) {
  tw::ComPtr<IPrincipal> principal;
  HRESULT hr = ResultWithObject(definition->get_Principal(principal.put()), principal);
  if (FAILED(hr))
    return Fail(L"<LogonStart> EnableLogonStartup - Cannot get principal pointer: %x", hr);
  {
    tw::Bstr id(L"Principal1");
    hr = id.get() ? principal->put_Id(id.get()) : E_OUTOFMEMORY;
  }
  if (FAILED(hr))  // goes on
    LogonStartTrace(L"<LogonStart> EnableLogonStartup - Cannot put the principal ID: %x", hr);
  hr = principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
  if (FAILED(hr))  // goes on
    LogonStartTrace(L"<LogonStart> EnableLogonStartup - Cannot put principal logon type: %x", hr);
  hr = principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST);
  principal.reset();
  if (FAILED(hr))
    return Fail(L"<LogonStart> EnableLogonStartup - Cannot put principal run level: %x", hr);
  return S_OK;
}

// No hard termination, no battery conditions, no time limit, parallel instances when asked, no
// stop at the end of idleness. Only a failure to reach the idle settings ends the work.
HRESULT SetSettings(ITaskDefinition* definition, int allowParallelInstances) {
  tw::ComPtr<ITaskSettings> settings;
  HRESULT hr = ResultWithObject(definition->get_Settings(settings.put()), settings);
  if (FAILED(hr))
    return Fail(L"<LogonStart> EnableLogonStartup - Cannot get settings pointer: %x", hr);
  settings->put_AllowHardTerminate(VARIANT_FALSE);
  settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
  settings->put_StopIfGoingOnBatteries(VARIANT_FALSE);
  {
    tw::Bstr noLimit(L"PT0S");
    if (noLimit.get()) settings->put_ExecutionTimeLimit(noLimit.get());
  }
  if (allowParallelInstances != 0) settings->put_MultipleInstances(TASK_INSTANCES_PARALLEL);
  tw::ComPtr<IIdleSettings> idle;
  hr = settings->get_IdleSettings(idle.put());
  if (SUCCEEDED(hr) && idle) {
    idle->put_StopOnIdleEnd(VARIANT_FALSE);
    idle.reset();
  }
  settings.reset();
  if (FAILED(hr)) return Fail(L"<LogonStart> EnableLogonStartup - Cannot put setting info: %x", hr);
  return S_OK;
}

// One exec action starting programPath without arguments; exec holds it (until the task is
// registered).
HRESULT AddExecAction(ITaskDefinition* definition, const wchar_t* programPath,
                      tw::ComPtr<IExecAction>& exec) {
  {
    tw::ComPtr<IActionCollection> actions;
    HRESULT hr = ResultWithObject(definition->get_Actions(actions.put()), actions);
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot get Task collection pointer: %x", hr);
    tw::ComPtr<IAction> action;
    hr = ResultWithObject(actions->Create(TASK_ACTION_EXEC, action.put()), action);
    actions.reset();
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot create ActionCollection: %x", hr);
    hr = ResultWithObject(action->QueryInterface(__uuidof(IExecAction), exec.put_void()), exec);
    action.reset();
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot get IID_IExecAction Interface: %x",
                  hr);
  }
  tw::Bstr path(programPath);
  HRESULT hr = path.get() ? exec->put_Path(path.get()) : E_OUTOFMEMORY;
  if (FAILED(hr))
    return Fail(L"<LogonStart> EnableLogonStartup - Cannot set path of executable: %x", hr);
  tw::Bstr noArguments(L"");
  hr = noArguments.get() ? exec->put_Arguments(noArguments.get()) : E_OUTOFMEMORY;
  if (FAILED(hr))
    return Fail(L"<LogonStart> EnableLogonStartup - Cannot set arguments of executable: %x", hr);
  return S_OK;
}

// Registers the definition as a new task taskName for the Administrators group (logon type
// group, empty security descriptor). A name, user or descriptor that cannot be made fails the
// registration with E_OUTOFMEMORY before it is asked for.
HRESULT Register(ITaskFolder* folder, ITaskDefinition* definition, const wchar_t* taskName) {
  wchar_t group[256];
  AdministratorsGroupName(group);
  tw::Bstr path(taskName);
  tw::Variant user(group);
  tw::Variant password;  // VT_EMPTY
  tw::Variant sddl(L"");
  tw::ComPtr<IRegisteredTask> registered;
  const HRESULT hr = (path.get() && user.get().vt == VT_BSTR && sddl.get().vt == VT_BSTR)
                         ? folder->RegisterTaskDefinition(
                               path.get(), definition, TASK_CREATE, user.get(), password.get(),
                               TASK_LOGON_GROUP, sddl.get(), registered.put())
                         : E_OUTOFMEMORY;
  if (FAILED(hr)) return Fail(L"<LogonStart> EnableLogonStartup - Error saving the Task : %x", hr);
  return S_OK;
}

// The creation after the root folder is open: the older task of the name goes, then the new
// definition is built part by part and registered. Each part holds its interfaces in owners,
// so every way out releases them.
HRESULT BuildAndRegister(const LogonStartState& request, tw::ComPtr<ITaskService>& service,
                         ITaskFolder* folder) {
  {
    tw::Bstr name(request.taskName);
    if (name.get()) folder->DeleteTask(name.get(), 0);  // a missing task is no error
  }

  tw::ComPtr<ITaskDefinition> definition;
  HRESULT hr = ResultWithObject(service->NewTask(0, definition.put()), definition);
  service.reset();
  if (FAILED(hr)) return hr;  // no text at this step

  if (FAILED(hr = SetRegistrationInfo(definition.get(), request.author, request.description)) ||
      FAILED(hr = AddLogonTrigger(definition.get())) ||
      FAILED(hr = SetPrincipal(definition.get())) ||
      FAILED(hr = SetSettings(definition.get(), request.allowParallelInstances))) {
    return hr;
  }
  tw::ComPtr<IExecAction> exec;
  if (FAILED(hr = AddExecAction(definition.get(), request.programPath, exec))) return hr;
  return Register(folder, definition.get(), request.taskName);
}

}  // namespace

DWORD WINAPI EnableLogonStartupWorker(LPVOID) {
  SchedulerSession session;
  HRESULT hr = session.Open(kOpening);
  if (FAILED(hr)) return static_cast<DWORD>(hr);
  hr = BuildAndRegister(LogonStartCurrentState(), session.service, session.folder.get());
  return static_cast<DWORD>(hr);
}
