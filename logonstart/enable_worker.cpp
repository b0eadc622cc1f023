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

// Step by step after the root folder is open; every interface is held by an owner of this
// function or of the caller, so every way out releases them.
HRESULT BuildAndRegister(const LogonStartState& request, tw::ComPtr<ITaskService>& service,
                         ITaskFolder* folder) {
  {
    tw::Bstr name(request.taskName);
    if (name.get()) folder->DeleteTask(name.get(), 0);  // a missing task is no error
  }

  tw::ComPtr<ITaskDefinition> definition;
  HRESULT hr = service->NewTask(0, definition.put());
  service.reset();
  if (FAILED(hr)) return hr;

  if (request.author != nullptr || request.description != nullptr) {
    tw::ComPtr<IRegistrationInfo> info;
    hr = definition->get_RegistrationInfo(info.put());
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot get identification pointer: %x", hr);
    if (request.author != nullptr) {
      tw::Bstr author(request.author);
      hr = author.get() ? info->put_Author(author.get()) : E_OUTOFMEMORY;
      if (FAILED(hr))
        return Fail(L"<LogonStart> EnableLogonStartup - Cannot put identification info: %x", hr);
    }
    if (request.description != nullptr) {
      tw::Bstr description(request.description);
      hr = description.get() ? info->put_Description(description.get()) : E_OUTOFMEMORY;
      if (FAILED(hr))
        return Fail(L"<LogonStart> EnableLogonStartup - Cannot put task description: %x", hr);
    }
  }

  {
    tw::ComPtr<ITriggerCollection> triggers;
    hr = definition->get_Triggers(triggers.put());
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot get trigger collection: %x", hr);
    tw::ComPtr<ITrigger> trigger;
    hr = triggers->Create(TASK_TRIGGER_LOGON, trigger.put());
    triggers.reset();
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot add logon trigger to the Task %x", hr);
  }

  {
    tw::ComPtr<IPrincipal> principal;
    hr = definition->get_Principal(principal.put());
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot get principal pointer: %x", hr);
    tw::Bstr id(L"Principal1");
    hr = id.get() ? principal->put_Id(id.get()) : E_OUTOFMEMORY;
    if (FAILED(hr))  // goes on
      LogonStartTrace(L"<LogonStart> EnableLogonStartup - Cannot put the principal ID: %x", hr);
    hr = principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
    if (FAILED(hr))  // goes on
      LogonStartTrace(L"<LogonStart> EnableLogonStartup - Cannot put principal logon type: %x", hr);
    hr = principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST);
    principal.reset();
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot put principal run level: %x", hr);
  }

  {
    tw::ComPtr<ITaskSettings> settings;
    hr = definition->get_Settings(settings.put());
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot get settings pointer: %x", hr);
    settings->put_AllowHardTerminate(VARIANT_FALSE);
    settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
    settings->put_StopIfGoingOnBatteries(VARIANT_FALSE);
    {
      tw::Bstr noLimit(L"PT0S");
      if (noLimit.get()) settings->put_ExecutionTimeLimit(noLimit.get());
    }
    if (request.allowParallelInstances != 0) settings->put_MultipleInstances(TASK_INSTANCES_PARALLEL);
    tw::ComPtr<IIdleSettings> idle;
    hr = settings->get_IdleSettings(idle.put());
    if (SUCCEEDED(hr) && idle) {
      idle->put_StopOnIdleEnd(VARIANT_FALSE);
      idle.reset();
    }
    settings.reset();
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot put setting info: %x", hr);
  }

  tw::ComPtr<IExecAction> exec;
  {
    tw::ComPtr<IActionCollection> actions;
    hr = definition->get_Actions(actions.put());
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot get Task collection pointer: %x", hr);
    tw::ComPtr<IAction> action;
    hr = actions->Create(TASK_ACTION_EXEC, action.put());
    actions.reset();
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot create ActionCollection: %x", hr);
    hr = action->QueryInterface(__uuidof(IExecAction), exec.put_void());
    action.reset();
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot get IID_IExecAction Interface: %x", hr);
  }
  {
    tw::Bstr path(request.programPath);
    hr = path.get() ? exec->put_Path(path.get()) : E_OUTOFMEMORY;
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot set path of executable: %x", hr);
  }
  {
    tw::Bstr noArguments(L"");
    hr = noArguments.get() ? exec->put_Arguments(noArguments.get()) : E_OUTOFMEMORY;
    if (FAILED(hr))
      return Fail(L"<LogonStart> EnableLogonStartup - Cannot set arguments of executable: %x", hr);
  }

  wchar_t group[256];
  AdministratorsGroupName(group);
  tw::Bstr path(request.taskName);
  tw::Variant user(group);
  tw::Variant password;  // VT_EMPTY
  tw::Variant sddl(L"");
  tw::ComPtr<IRegisteredTask> registered;
  hr = (path.get() && user.get().vt == VT_BSTR && sddl.get().vt == VT_BSTR)
           ? folder->RegisterTaskDefinition(path.get(), definition.get(), TASK_CREATE, user.get(),
                                            password.get(), TASK_LOGON_GROUP, sddl.get(),
                                            registered.put())
           : E_OUTOFMEMORY;
  if (FAILED(hr)) return Fail(L"<LogonStart> EnableLogonStartup - Error saving the Task : %x", hr);
  return S_OK;
}

}  // namespace

DWORD WINAPI EnableLogonStartupWorker(LPVOID) {
  ComApartment com;
  HRESULT hr = com.Join(kOpening);
  if (FAILED(hr)) return static_cast<DWORD>(hr);
  tw::ComPtr<ITaskService> service;
  tw::ComPtr<ITaskFolder> folder;
  hr = OpenRootFolder(kOpening, service, folder);
  if (!folder) return static_cast<DWORD>(hr);
  hr = BuildAndRegister(LogonStartCurrentState(), service, folder.get());
  return static_cast<DWORD>(hr);
}
