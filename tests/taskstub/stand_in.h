// A stand-in Task Scheduler for tests: the service, folder, task definition and the objects
// below it, as COM objects that record what the code under test did with them.
//
// Wine's Task Scheduler cannot create logon triggers or set a principal's logon type and run
// level, so the creation path cannot be checked against it. The stand-in reaches the code under
// test through COM itself: registered as the Task Scheduler's class object in a test program
// (in_process.h), or as an in-process server DLL registered in the prefix (server.cpp) for
// another program. Nothing in the product knows about it.
//
// It can fail any call it models with a chosen HRESULT, hold one call until the test lets it go,
// and counts references: objects are never freed while a test runs, so a release too many is
// seen instead of crashing, and LiveObjects() names every object still referenced. A call on an
// object whose last reference is gone is refused (RPC_E_DISCONNECTED), and it and a
// QueryInterface for an interface an object does not have are logged as unexpected calls.
#pragma once

#include <windows.h>
#include <taskschd.h>

#include <map>
#include <string>
#include <vector>

namespace taskstub {

template <typename T>
struct Field {
  bool set = false;
  T value{};
};

struct TriggerModel {
  int type = 0;  // TASK_TRIGGER_TYPE2
  bool enabled = true;
};

struct ActionModel {
  int type = 0;  // TASK_ACTION_TYPE
  Field<std::wstring> path;
  Field<std::wstring> arguments;
};

// A task definition as far as the stand-in models it: what was put, and what was not.
struct DefinitionModel {
  bool registrationInfoRequested = false;
  Field<std::wstring> author;
  Field<std::wstring> description;
  std::vector<TriggerModel> triggers;
  Field<std::wstring> principalId;
  Field<int> logonType;
  Field<int> runLevel;
  Field<VARIANT_BOOL> allowHardTerminate;
  Field<VARIANT_BOOL> disallowStartIfOnBatteries;
  Field<VARIANT_BOOL> stopIfGoingOnBatteries;
  Field<std::wstring> executionTimeLimit;
  Field<int> multipleInstances;
  Field<VARIANT_BOOL> stopOnIdleEnd;
  std::vector<ActionModel> actions;
};

// One ITaskFolder::RegisterTaskDefinition call: its arguments, the definition as it stood, and
// the stand-in's answer.
struct Registration {
  std::wstring path;
  LONG flags = 0;
  VARTYPE userType = VT_EMPTY;
  std::wstring user;
  VARTYPE passwordType = VT_EMPTY;
  int logonType = 0;
  VARTYPE sddlType = VT_EMPTY;
  std::wstring sddl;
  DefinitionModel definition;
  HRESULT result = S_OK;
};

// A task held in the stand-in's root folder.
struct StoredTask {
  bool enabled = true;
  DefinitionModel definition;
};

// Every property that was set, as "name" -> value ("author", "principal.logonType",
// "action1.path", "register.sddl.vt", ...). A property that was not set is absent.
std::map<std::string, std::wstring> Describe(const Registration& registration);

// Forgets everything: calls, failures, tasks, registrations, objects (which must no longer be
// in use). The block, if any, is let go first.
void Reset();

// The next calls named call ("ITaskService::Connect", "IClassFactory::CreateInstance",
// "IAction::QueryInterface(IExecAction)", ...) answer hr, with null out-pointers.
void FailCall(const std::string& call, HRESULT hr);
// The next calls named call answer S_OK but hand out no object, as a broken service might (for
// the calls that hand one out: IClassFactory::CreateInstance, ITaskService::GetFolder,
// ITaskService::NewTask, IRegisteredTask::get_Definition, the ITaskDefinition getters,
// IActionCollection::Create and "IAction::QueryInterface(IExecAction)").
void AnswerWithoutObject(const std::string& call);
// The next call named call waits, inside the stand-in, until Unblock() (or 30 s).
void BlockCall(const std::string& call);
bool WaitUntilBlocked(DWORD timeoutMs);
void Unblock();

// Modelled calls in the order they came, as "Interface::Method".
std::vector<std::string> Calls();
// Calls of methods the stand-in does not model (a property nobody should set, ...), calls on
// released objects ("ITaskService::Connect after the last Release of TaskService") and
// QueryInterface for interfaces an object does not have ("QueryInterface({...}) on Trigger").
std::vector<std::string> UnexpectedCalls();
// The objects still referenced, as "Kind(refs)" separated by blanks; empty when none.
std::string LiveObjects();
// How many Release calls came for an object whose count was already 0.
int OverReleases();

std::vector<Registration> Registrations();
std::vector<std::wstring> DeleteTaskNames();           // names handed to ITaskFolder::DeleteTask
std::vector<std::wstring> GetTaskPaths();              // paths handed to ITaskFolder::GetTask
std::vector<std::wstring> GetFolderPaths();            // paths handed to ITaskService::GetFolder
std::vector<std::vector<VARTYPE>> ConnectArguments();  // the types of Connect's four VARIANTs
std::vector<LONG> DeleteTaskFlags();

// The root folder's tasks.
void PutTask(const std::wstring& name, const StoredTask& task);
bool HasTask(const std::wstring& name);

// The class object: creates a connected-on-demand task service. Static: no reference counted.
IClassFactory* ClassFactory();

// Appends a line for each deletion, registration (with Describe's properties), unexpected call,
// release too many, and each time the last referenced object is released, to the file at path
// (UTF-8). Used by the server DLL, whose host process the test cannot look into.
void SetJournal(const std::wstring& path);

// Keeps the names of the root folder's tasks in the file at path (UTF-8, one a line): loads
// them now (each as an enabled task with one logon trigger) and rewrites the file whenever a
// task is registered or deleted. Lets the server DLL of one process see what an earlier one
// registered.
void SetTaskStore(const std::wstring& path);

}  // namespace taskstub
