// Default bodies for every method of the Task Scheduler interfaces the stand-in implements.
// Each default records the call as one the stand-in does not model and answers E_NOTIMPL, so a
// test sees any property the code under test sets beyond what it is meant to. The stand-in's
// objects derive from these and override the methods they model. IUnknown and IDispatch are
// left to the objects.
#pragma once

#include <windows.h>
#include <taskschd.h>

namespace taskstub {

// Records call as not modelled by the stand-in; returns E_NOTIMPL.
HRESULT Unexpected(const char *call);

// Entry point of the interfaces: folders and new definitions are obtained from here. The class
// stays abstract, because the methods of IUnknown and IDispatch have no body, so only a derived
// object that adds them can be created. The override keyword makes a signature that differs from
// taskschd.h a compile error instead of a silent extra method.
class TaskServiceDefaults : public ITaskService {
 public:
  // The output pointer is not written, not even with null. Code that ignores the failure goes on
  // with whatever its variable held before the call.
  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder **folder) override {
    return Unexpected("ITaskService::GetFolder");
  }
  HRESULT STDMETHODCALLTYPE GetRunningTasks(LONG flags, IRunningTaskCollection **tasks) override {
    return Unexpected("ITaskService::GetRunningTasks");
  }
  HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition **definition) override {
    return Unexpected("ITaskService::NewTask");
  }
  // The four VARIANT arguments arrive by value but remain the caller's to clear; an override that
  // wants to keep a string from them must copy it.
  HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain,
                                    VARIANT password) override {
    return Unexpected("ITaskService::Connect");
  }
  // An override should write VARIANT_TRUE, which is -1 and not 1, since callers may compare with
  // that constant.
  HRESULT STDMETHODCALLTYPE get_Connected(VARIANT_BOOL *connected) override {
    return Unexpected("ITaskService::get_Connected");
  }
  HRESULT STDMETHODCALLTYPE get_TargetServer(BSTR *server) override {
    return Unexpected("ITaskService::get_TargetServer");
  }
  HRESULT STDMETHODCALLTYPE get_ConnectedUser(BSTR *user) override {
    return Unexpected("ITaskService::get_ConnectedUser");
  }
  HRESULT STDMETHODCALLTYPE get_ConnectedDomain(BSTR *domain) override {
    return Unexpected("ITaskService::get_ConnectedDomain");
  }
  // The version is packed into one DWORD, major number in the high word and minor in the low:
  // 0x00010002 stands for 1.2.
  HRESULT STDMETHODCALLTYPE get_HighestVersion(DWORD *version) override {
    return Unexpected("ITaskService::get_HighestVersion");
  }
};

// Covers both ways to store a task, RegisterTask with XML text and RegisterTaskDefinition with an
// object. Each records its own name, so a test can tell which route the code under test took.
class TaskFolderDefaults : public ITaskFolder {
 public:
  HRESULT STDMETHODCALLTYPE get_Name(BSTR *name) override {
    return Unexpected("ITaskFolder::get_Name");
  }
  HRESULT STDMETHODCALLTYPE get_Path(BSTR *path) override {
    return Unexpected("ITaskFolder::get_Path");
  }
  // Shares its name with the method of ITaskService. The interface prefix in the recorded text
  // keeps the two apart.
  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder **folder) override {
    return Unexpected("ITaskFolder::GetFolder");
  }
  HRESULT STDMETHODCALLTYPE GetFolders(LONG flags, ITaskFolderCollection **folders) override {
    return Unexpected("ITaskFolder::GetFolders");
  }
  // The new folder would come back through the last parameter, and an override has to return it
  // with a reference that the caller releases.
  HRESULT STDMETHODCALLTYPE CreateFolder(BSTR name, VARIANT sddl, ITaskFolder **folder) override {
    return Unexpected("ITaskFolder::CreateFolder");
  }
  HRESULT STDMETHODCALLTYPE DeleteFolder(BSTR name, LONG flags) override {
    return Unexpected("ITaskFolder::DeleteFolder");
  }
  HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask **task) override {
    return Unexpected("ITaskFolder::GetTask");
  }
  HRESULT STDMETHODCALLTYPE GetTasks(LONG flags, IRegisteredTaskCollection **tasks) override {
    return Unexpected("ITaskFolder::GetTasks");
  }
  // A removal that is not modelled is recorded and fails, so it cannot pass for a task that was
  // really deleted.
  HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override {
    return Unexpected("ITaskFolder::DeleteTask");
  }
  // The XML is not looked at. A test learns that registration by text was tried, but not what the
  // text held.
  HRESULT STDMETHODCALLTYPE RegisterTask(BSTR path, BSTR xml, LONG flags, VARIANT user,
                                         VARIANT password, TASK_LOGON_TYPE logonType, VARIANT sddl,
                                         IRegisteredTask **task) override {
    return Unexpected("ITaskFolder::RegisterTask");
  }
  // The definition is neither read nor given a reference here. An override that wants its contents
  // later must call AddRef or copy them during the call.
  HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition *definition,
                                                   LONG flags, VARIANT user, VARIANT password,
                                                   TASK_LOGON_TYPE logon, VARIANT sddl,
                                                   IRegisteredTask **task) override {
    return Unexpected("ITaskFolder::RegisterTaskDefinition");
  }
  HRESULT STDMETHODCALLTYPE GetSecurityDescriptor(LONG info, BSTR *sddl) override {
    return Unexpected("ITaskFolder::GetSecurityDescriptor");
  }
  HRESULT STDMETHODCALLTYPE SetSecurityDescriptor(BSTR sddl, LONG flags) override {
    return Unexpected("ITaskFolder::SetSecurityDescriptor");
  }
};

// Groups the parts of a task: registration info, triggers, settings, principal and actions. An
// unmodelled part is noticed at its getter, and only there: if get_Settings fails, the caller has
// no settings object, so the values it meant to set leave no record. To see those, override the
// getter and hand out an object derived from the matching defaults.
class TaskDefinitionDefaults : public ITaskDefinition {
 public:
  HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo **info) override {
    return Unexpected("ITaskDefinition::get_RegistrationInfo");
  }
  HRESULT STDMETHODCALLTYPE put_RegistrationInfo(IRegistrationInfo *info) override {
    return Unexpected("ITaskDefinition::put_RegistrationInfo");
  }
  // Handing out a collection here goes together with TriggerCollectionDefaults::Create, through
  // which the triggers themselves are made.
  HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection **triggers) override {
    return Unexpected("ITaskDefinition::get_Triggers");
  }
  HRESULT STDMETHODCALLTYPE put_Triggers(ITriggerCollection *triggers) override {
    return Unexpected("ITaskDefinition::put_Triggers");
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings **settings) override {
    return Unexpected("ITaskDefinition::get_Settings");
  }
  // Replaces the whole settings object at once, unlike the setters of ITaskSettings. An override
  // that stores the pointer must take a reference and release the former one.
  HRESULT STDMETHODCALLTYPE put_Settings(ITaskSettings *settings) override {
    return Unexpected("ITaskDefinition::put_Settings");
  }
  HRESULT STDMETHODCALLTYPE get_Data(BSTR *data) override {
    return Unexpected("ITaskDefinition::get_Data");
  }
  HRESULT STDMETHODCALLTYPE put_Data(BSTR data) override {
    return Unexpected("ITaskDefinition::put_Data");
  }
  HRESULT STDMETHODCALLTYPE get_Principal(IPrincipal **principal) override {
    return Unexpected("ITaskDefinition::get_Principal");
  }
  HRESULT STDMETHODCALLTYPE put_Principal(IPrincipal *principal) override {
    return Unexpected("ITaskDefinition::put_Principal");
  }
  // Actions are reached in two steps, this getter and then Create on the collection, so both need
  // an override before an action can be observed.
  HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection **actions) override {
    return Unexpected("ITaskDefinition::get_Actions");
  }
  HRESULT STDMETHODCALLTYPE put_Actions(IActionCollection *actions) override {
    return Unexpected("ITaskDefinition::put_Actions");
  }
  HRESULT STDMETHODCALLTYPE get_XmlText(BSTR *xml) override {
    return Unexpected("ITaskDefinition::get_XmlText");
  }
  // Sets everything in a single call. Individual properties given inside the XML do not show up as
  // separate records.
  HRESULT STDMETHODCALLTYPE put_XmlText(BSTR xml) override {
    return Unexpected("ITaskDefinition::put_XmlText");
  }
};

// Descriptive data of a task, nearly all of it text. The getters leave the BSTR variable as it
// was, so after a failure there is no new string to free.
class RegistrationInfoDefaults : public IRegistrationInfo {
 public:
  HRESULT STDMETHODCALLTYPE get_Description(BSTR *description) override {
    return Unexpected("IRegistrationInfo::get_Description");
  }
  // An incoming BSTR belongs to the caller and is freed by it after the call. An override must
  // copy the text, for instance with SysAllocString, and not keep the pointer.
  HRESULT STDMETHODCALLTYPE put_Description(BSTR description) override {
    return Unexpected("IRegistrationInfo::put_Description");
  }
  HRESULT STDMETHODCALLTYPE get_Author(BSTR *author) override {
    return Unexpected("IRegistrationInfo::get_Author");
  }
  HRESULT STDMETHODCALLTYPE put_Author(BSTR author) override {
    return Unexpected("IRegistrationInfo::put_Author");
  }
  HRESULT STDMETHODCALLTYPE get_Version(BSTR *version) override {
    return Unexpected("IRegistrationInfo::get_Version");
  }
  HRESULT STDMETHODCALLTYPE put_Version(BSTR version) override {
    return Unexpected("IRegistrationInfo::put_Version");
  }
  HRESULT STDMETHODCALLTYPE get_Date(BSTR *date) override {
    return Unexpected("IRegistrationInfo::get_Date");
  }
  // The date is passed as text here, while the run times of IRegisteredTask are DATE values.
  HRESULT STDMETHODCALLTYPE put_Date(BSTR date) override {
    return Unexpected("IRegistrationInfo::put_Date");
  }
  HRESULT STDMETHODCALLTYPE get_Documentation(BSTR *doc) override {
    return Unexpected("IRegistrationInfo::get_Documentation");
  }
  HRESULT STDMETHODCALLTYPE put_Documentation(BSTR doc) override {
    return Unexpected("IRegistrationInfo::put_Documentation");
  }
  HRESULT STDMETHODCALLTYPE get_XmlText(BSTR *xml) override {
    return Unexpected("IRegistrationInfo::get_XmlText");
  }
  HRESULT STDMETHODCALLTYPE put_XmlText(BSTR xml) override {
    return Unexpected("IRegistrationInfo::put_XmlText");
  }
  HRESULT STDMETHODCALLTYPE get_URI(BSTR *uri) override {
    return Unexpected("IRegistrationInfo::get_URI");
  }
  HRESULT STDMETHODCALLTYPE put_URI(BSTR uri) override {
    return Unexpected("IRegistrationInfo::put_URI");
  }
  // This descriptor is a VARIANT, whereas the folder and the registered task use a BSTR. It is
  // left unwritten on failure, so a caller that clears it afterwards must have initialised it
  // first.
  HRESULT STDMETHODCALLTYPE get_SecurityDescriptor(VARIANT *sddl) override {
    return Unexpected("IRegistrationInfo::get_SecurityDescriptor");
  }
  HRESULT STDMETHODCALLTYPE put_SecurityDescriptor(VARIANT sddl) override {
    return Unexpected("IRegistrationInfo::put_SecurityDescriptor");
  }
  HRESULT STDMETHODCALLTYPE get_Source(BSTR *source) override {
    return Unexpected("IRegistrationInfo::get_Source");
  }
  HRESULT STDMETHODCALLTYPE put_Source(BSTR source) override {
    return Unexpected("IRegistrationInfo::put_Source");
  }
};

// The list of a definition's triggers. Create is the way to add one; there is no method that takes
// a finished trigger.
class TriggerCollectionDefaults : public ITriggerCollection {
 public:
  HRESULT STDMETHODCALLTYPE get_Count(LONG *count) override {
    return Unexpected("ITriggerCollection::get_Count");
  }
  // Task Scheduler collections count from 1, so an override must treat index 0 as out of range.
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger **trigger) override {
    return Unexpected("ITriggerCollection::get_Item");
  }
  // The doubled underscore is correct: get_ is put before a property called _NewEnum, which
  // automation clients use for their for-each loops.
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown **penum) override {
    return Unexpected("ITriggerCollection::get__NewEnum");
  }
  // The result is typed as the base ITrigger. Callers ask it for the interface of the requested
  // kind through QueryInterface, so the object an override returns must answer for that type.
  HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger **trigger) override {
    return Unexpected("ITriggerCollection::Create");
  }
  // Takes the index as a VARIANT, unlike get_Item with its LONG, so an override has to look at the
  // variant's type before using the number.
  HRESULT STDMETHODCALLTYPE Remove(VARIANT index) override {
    return Unexpected("ITriggerCollection::Remove");
  }
  HRESULT STDMETHODCALLTYPE Clear() override { return Unexpected("ITriggerCollection::Clear"); }
};

class TriggerDefaults : public ITrigger {
 public:
  HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2 *type) override {
    return Unexpected("ITrigger::get_Type");
  }
  HRESULT STDMETHODCALLTYPE get_Id(BSTR *id) override { return Unexpected("ITrigger::get_Id"); }
  HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override { return Unexpected("ITrigger::put_Id"); }
  // The pattern is an object of its own, IRepetitionPattern. This header has no defaults for it,
  // so an override here also needs a class that implements that interface.
  HRESULT STDMETHODCALLTYPE get_Repetition(IRepetitionPattern **repeat) override {
    return Unexpected("ITrigger::get_Repetition");
  }
  HRESULT STDMETHODCALLTYPE put_Repetition(IRepetitionPattern *repeat) override {
    return Unexpected("ITrigger::put_Repetition");
  }
  HRESULT STDMETHODCALLTYPE get_ExecutionTimeLimit(BSTR *limit) override {
    return Unexpected("ITrigger::get_ExecutionTimeLimit");
  }
  // The limit is a duration in text form, such as PT5M for five minutes. It belongs to this
  // trigger; the settings have a property of the same name for the task.
  HRESULT STDMETHODCALLTYPE put_ExecutionTimeLimit(BSTR limit) override {
    return Unexpected("ITrigger::put_ExecutionTimeLimit");
  }
  HRESULT STDMETHODCALLTYPE get_StartBoundary(BSTR *start) override {
    return Unexpected("ITrigger::get_StartBoundary");
  }
  // A point in time written as text. The string is not checked here, so a malformed one is
  // recorded just like a good one.
  HRESULT STDMETHODCALLTYPE put_StartBoundary(BSTR start) override {
    return Unexpected("ITrigger::put_StartBoundary");
  }
  HRESULT STDMETHODCALLTYPE get_EndBoundary(BSTR *end) override {
    return Unexpected("ITrigger::get_EndBoundary");
  }
  HRESULT STDMETHODCALLTYPE put_EndBoundary(BSTR end) override {
    return Unexpected("ITrigger::put_EndBoundary");
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL *enabled) override {
    return Unexpected("ITrigger::get_Enabled");
  }
  // The value itself is not recorded, only the call. An override should test against
  // VARIANT_FALSE, since true arrives as -1.
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override {
    return Unexpected("ITrigger::put_Enabled");
  }
};

// The account a task runs under. User and group are separate properties and a task names one or
// the other, so a record of the one the code should not touch points to a wrong choice of account.
class PrincipalDefaults : public IPrincipal {
 public:
  HRESULT STDMETHODCALLTYPE get_Id(BSTR *id) override { return Unexpected("IPrincipal::get_Id"); }
  HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override { return Unexpected("IPrincipal::put_Id"); }
  HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR *name) override {
    return Unexpected("IPrincipal::get_DisplayName");
  }
  HRESULT STDMETHODCALLTYPE put_DisplayName(BSTR name) override {
    return Unexpected("IPrincipal::put_DisplayName");
  }
  HRESULT STDMETHODCALLTYPE get_UserId(BSTR *user) override {
    return Unexpected("IPrincipal::get_UserId");
  }
  HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) override {
    return Unexpected("IPrincipal::put_UserId");
  }
  HRESULT STDMETHODCALLTYPE get_LogonType(TASK_LOGON_TYPE *logon) override {
    return Unexpected("IPrincipal::get_LogonType");
  }
  HRESULT STDMETHODCALLTYPE put_LogonType(TASK_LOGON_TYPE logon) override {
    return Unexpected("IPrincipal::put_LogonType");
  }
  HRESULT STDMETHODCALLTYPE get_GroupId(BSTR *group) override {
    return Unexpected("IPrincipal::get_GroupId");
  }
  HRESULT STDMETHODCALLTYPE put_GroupId(BSTR group) override {
    return Unexpected("IPrincipal::put_GroupId");
  }
  HRESULT STDMETHODCALLTYPE get_RunLevel(TASK_RUNLEVEL_TYPE *level) override {
    return Unexpected("IPrincipal::get_RunLevel");
  }
  // Decides between least privilege and highest available rights. The record shows that a level
  // was set but not which one, so a test that cares about the level needs an override.
  HRESULT STDMETHODCALLTYPE put_RunLevel(TASK_RUNLEVEL_TYPE level) override {
    return Unexpected("IPrincipal::put_RunLevel");
  }
};

class TaskSettingsDefaults : public ITaskSettings {
 public:
  HRESULT STDMETHODCALLTYPE get_AllowDemandStart(VARIANT_BOOL *allow) override {
    return Unexpected("ITaskSettings::get_AllowDemandStart");
  }
  HRESULT STDMETHODCALLTYPE put_AllowDemandStart(VARIANT_BOOL allow) override {
    return Unexpected("ITaskSettings::put_AllowDemandStart");
  }
  HRESULT STDMETHODCALLTYPE get_RestartInterval(BSTR *interval) override {
    return Unexpected("ITaskSettings::get_RestartInterval");
  }
  // Used together with RestartCount: the interval is a text duration and the count a plain number.
  // They are separate calls, so each needs its own override.
  HRESULT STDMETHODCALLTYPE put_RestartInterval(BSTR interval) override {
    return Unexpected("ITaskSettings::put_RestartInterval");
  }
  HRESULT STDMETHODCALLTYPE get_RestartCount(INT *count) override {
    return Unexpected("ITaskSettings::get_RestartCount");
  }
  HRESULT STDMETHODCALLTYPE put_RestartCount(INT count) override {
    return Unexpected("ITaskSettings::put_RestartCount");
  }
  HRESULT STDMETHODCALLTYPE get_MultipleInstances(TASK_INSTANCES_POLICY *policy) override {
    return Unexpected("ITaskSettings::get_MultipleInstances");
  }
  // Chooses what happens when the task is started while an instance is still running.
  HRESULT STDMETHODCALLTYPE put_MultipleInstances(TASK_INSTANCES_POLICY policy) override {
    return Unexpected("ITaskSettings::put_MultipleInstances");
  }
  HRESULT STDMETHODCALLTYPE get_StopIfGoingOnBatteries(VARIANT_BOOL *stop) override {
    return Unexpected("ITaskSettings::get_StopIfGoingOnBatteries");
  }
  // Concerns a task that is already running when the machine goes over to battery. The next pair
  // of methods decides whether it may start on battery at all; code that wants neither limit has
  // to set both.
  HRESULT STDMETHODCALLTYPE put_StopIfGoingOnBatteries(VARIANT_BOOL stop) override {
    return Unexpected("ITaskSettings::put_StopIfGoingOnBatteries");
  }
  HRESULT STDMETHODCALLTYPE get_DisallowStartIfOnBatteries(VARIANT_BOOL *disallow) override {
    return Unexpected("ITaskSettings::get_DisallowStartIfOnBatteries");
  }
  HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) override {
    return Unexpected("ITaskSettings::put_DisallowStartIfOnBatteries");
  }
  HRESULT STDMETHODCALLTYPE get_AllowHardTerminate(VARIANT_BOOL *allow) override {
    return Unexpected("ITaskSettings::get_AllowHardTerminate");
  }
  HRESULT STDMETHODCALLTYPE put_AllowHardTerminate(VARIANT_BOOL allow) override {
    return Unexpected("ITaskSettings::put_AllowHardTerminate");
  }
  HRESULT STDMETHODCALLTYPE get_StartWhenAvailable(VARIANT_BOOL *start) override {
    return Unexpected("ITaskSettings::get_StartWhenAvailable");
  }
  HRESULT STDMETHODCALLTYPE put_StartWhenAvailable(VARIANT_BOOL start) override {
    return Unexpected("ITaskSettings::put_StartWhenAvailable");
  }
  HRESULT STDMETHODCALLTYPE get_XmlText(BSTR *xml) override {
    return Unexpected("ITaskSettings::get_XmlText");
  }
  // One call can replace all settings, so an override of single setters alone would miss values
  // that are given this way.
  HRESULT STDMETHODCALLTYPE put_XmlText(BSTR xml) override {
    return Unexpected("ITaskSettings::put_XmlText");
  }
  HRESULT STDMETHODCALLTYPE get_RunOnlyIfNetworkAvailable(VARIANT_BOOL *run) override {
    return Unexpected("ITaskSettings::get_RunOnlyIfNetworkAvailable");
  }
  HRESULT STDMETHODCALLTYPE put_RunOnlyIfNetworkAvailable(VARIANT_BOOL run) override {
    return Unexpected("ITaskSettings::put_RunOnlyIfNetworkAvailable");
  }
  HRESULT STDMETHODCALLTYPE get_ExecutionTimeLimit(BSTR *limit) override {
    return Unexpected("ITaskSettings::get_ExecutionTimeLimit");
  }
  // PT0S means no limit, not an immediate stop. An override that interprets the text must treat it
  // so.
  HRESULT STDMETHODCALLTYPE put_ExecutionTimeLimit(BSTR limit) override {
    return Unexpected("ITaskSettings::put_ExecutionTimeLimit");
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL *enabled) override {
    return Unexpected("ITaskSettings::get_Enabled");
  }
  // A switch for the whole task. Triggers have their own Enabled, and the recorded prefix shows
  // which of them was set.
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override {
    return Unexpected("ITaskSettings::put_Enabled");
  }
  HRESULT STDMETHODCALLTYPE get_DeleteExpiredTaskAfter(BSTR *delay) override {
    return Unexpected("ITaskSettings::get_DeleteExpiredTaskAfter");
  }
  // The delay counts from the end boundary of a trigger, so it has meaning only for a task that
  // has a trigger with such an end.
  HRESULT STDMETHODCALLTYPE put_DeleteExpiredTaskAfter(BSTR delay) override {
    return Unexpected("ITaskSettings::put_DeleteExpiredTaskAfter");
  }
  HRESULT STDMETHODCALLTYPE get_Priority(INT *priority) override {
    return Unexpected("ITaskSettings::get_Priority");
  }
  // Smaller numbers mean higher priority, with 0 at the top, so an override that compares
  // priorities must mind the direction.
  HRESULT STDMETHODCALLTYPE put_Priority(INT priority) override {
    return Unexpected("ITaskSettings::put_Priority");
  }
  HRESULT STDMETHODCALLTYPE get_Compatibility(TASK_COMPATIBILITY *level) override {
    return Unexpected("ITaskSettings::get_Compatibility");
  }
  HRESULT STDMETHODCALLTYPE put_Compatibility(TASK_COMPATIBILITY level) override {
    return Unexpected("ITaskSettings::put_Compatibility");
  }
  HRESULT STDMETHODCALLTYPE get_Hidden(VARIANT_BOOL *hidden) override {
    return Unexpected("ITaskSettings::get_Hidden");
  }
  HRESULT STDMETHODCALLTYPE put_Hidden(VARIANT_BOOL hidden) override {
    return Unexpected("ITaskSettings::put_Hidden");
  }
  // Leads to a further object, for which IdleSettingsDefaults below gives the bodies. Without an
  // override, the idle properties cannot be reached and only this getter is recorded.
  HRESULT STDMETHODCALLTYPE get_IdleSettings(IIdleSettings **settings) override {
    return Unexpected("ITaskSettings::get_IdleSettings");
  }
  HRESULT STDMETHODCALLTYPE put_IdleSettings(IIdleSettings *settings) override {
    return Unexpected("ITaskSettings::put_IdleSettings");
  }
  HRESULT STDMETHODCALLTYPE get_RunOnlyIfIdle(VARIANT_BOOL *run) override {
    return Unexpected("ITaskSettings::get_RunOnlyIfIdle");
  }
  // Whether idleness is required at all. How long the machine must be idle, and what follows when
  // it no longer is, belongs to the idle settings object.
  HRESULT STDMETHODCALLTYPE put_RunOnlyIfIdle(VARIANT_BOOL run) override {
    return Unexpected("ITaskSettings::put_RunOnlyIfIdle");
  }
  HRESULT STDMETHODCALLTYPE get_WakeToRun(VARIANT_BOOL *wake) override {
    return Unexpected("ITaskSettings::get_WakeToRun");
  }
  HRESULT STDMETHODCALLTYPE put_WakeToRun(VARIANT_BOOL wake) override {
    return Unexpected("ITaskSettings::put_WakeToRun");
  }
  HRESULT STDMETHODCALLTYPE get_NetworkSettings(INetworkSettings **settings) override {
    return Unexpected("ITaskSettings::get_NetworkSettings");
  }
  HRESULT STDMETHODCALLTYPE put_NetworkSettings(INetworkSettings *settings) override {
    return Unexpected("ITaskSettings::put_NetworkSettings");
  }
};

// Reached through ITaskSettings::get_IdleSettings, so these bodies run only once a settings object
// overrides that getter and returns an object derived from this class.
class IdleSettingsDefaults : public IIdleSettings {
 public:
  HRESULT STDMETHODCALLTYPE get_IdleDuration(BSTR *delay) override {
    return Unexpected("IIdleSettings::get_IdleDuration");
  }
  // How long the machine has to be idle beforehand. WaitTimeout, next to it, limits how long to
  // wait for that to happen; both are text durations.
  HRESULT STDMETHODCALLTYPE put_IdleDuration(BSTR delay) override {
    return Unexpected("IIdleSettings::put_IdleDuration");
  }
  HRESULT STDMETHODCALLTYPE get_WaitTimeout(BSTR *timeout) override {
    return Unexpected("IIdleSettings::get_WaitTimeout");
  }
  HRESULT STDMETHODCALLTYPE put_WaitTimeout(BSTR timeout) override {
    return Unexpected("IIdleSettings::put_WaitTimeout");
  }
  HRESULT STDMETHODCALLTYPE get_StopOnIdleEnd(VARIANT_BOOL *stop) override {
    return Unexpected("IIdleSettings::get_StopOnIdleEnd");
  }
  HRESULT STDMETHODCALLTYPE put_StopOnIdleEnd(VARIANT_BOOL stop) override {
    return Unexpected("IIdleSettings::put_StopOnIdleEnd");
  }
  HRESULT STDMETHODCALLTYPE get_RestartOnIdle(VARIANT_BOOL *restart) override {
    return Unexpected("IIdleSettings::get_RestartOnIdle");
  }
  // Matters together with StopOnIdleEnd: a task that was stopped when idleness ended may start
  // again with the next idle period.
  HRESULT STDMETHODCALLTYPE put_RestartOnIdle(VARIANT_BOOL restart) override {
    return Unexpected("IIdleSettings::put_RestartOnIdle");
  }
};

// The counterpart of the trigger collection for what a task does. It has XML text and a context
// besides, which the trigger collection lacks.
class ActionCollectionDefaults : public IActionCollection {
 public:
  HRESULT STDMETHODCALLTYPE get_Count(LONG *count) override {
    return Unexpected("IActionCollection::get_Count");
  }
  // Counts from 1 like the other Task Scheduler collections, and an override returns the action
  // with a reference for the caller.
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, IAction **action) override {
    return Unexpected("IActionCollection::get_Item");
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown **penum) override {
    return Unexpected("IActionCollection::get__NewEnum");
  }
  HRESULT STDMETHODCALLTYPE get_XmlText(BSTR *xml) override {
    return Unexpected("IActionCollection::get_XmlText");
  }
  HRESULT STDMETHODCALLTYPE put_XmlText(BSTR xml) override {
    return Unexpected("IActionCollection::put_XmlText");
  }
  // Returns the base IAction. Code that wants to set a program path queries the result for
  // IExecAction, so an override for executable actions hands out an object derived from
  // ExecActionDefaults.
  HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE Type, IAction **action) override {
    return Unexpected("IActionCollection::Create");
  }
  HRESULT STDMETHODCALLTYPE Remove(VARIANT index) override {
    return Unexpected("IActionCollection::Remove");
  }
  HRESULT STDMETHODCALLTYPE Clear() override { return Unexpected("IActionCollection::Clear"); }
  HRESULT STDMETHODCALLTYPE get_Context(BSTR *ctx) override {
    return Unexpected("IActionCollection::get_Context");
  }
  // The context is the Id of the principal the actions run under. An override that checks it has
  // to compare with the value given to IPrincipal::put_Id.
  HRESULT STDMETHODCALLTYPE put_Context(BSTR ctx) override {
    return Unexpected("IActionCollection::put_Context");
  }
};

// Members common to all actions. It fits an object that offers IAction alone; one for running a
// program starts from the class below.
class ActionDefaults : public IAction {
 public:
  HRESULT STDMETHODCALLTYPE get_Id(BSTR *id) override { return Unexpected("IAction::get_Id"); }
  HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override { return Unexpected("IAction::put_Id"); }
  HRESULT STDMETHODCALLTYPE get_Type(TASK_ACTION_TYPE *type) override {
    return Unexpected("IAction::get_Type");
  }
};

// Derives from IExecAction directly and repeats the three IAction methods. Inheriting from
// ActionDefaults as well would bring in a second, separate IAction base, and its bodies would not
// fill the slots of this one.
class ExecActionDefaults : public IExecAction {
 public:
  // Recorded under IAction, where the method is declared, so the text is the same as for a plain
  // action.
  HRESULT STDMETHODCALLTYPE get_Id(BSTR *id) override { return Unexpected("IAction::get_Id"); }
  HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override { return Unexpected("IAction::put_Id"); }
  HRESULT STDMETHODCALLTYPE get_Type(TASK_ACTION_TYPE *type) override {
    return Unexpected("IAction::get_Type");
  }
  HRESULT STDMETHODCALLTYPE get_Path(BSTR *path) override {
    return Unexpected("IExecAction::get_Path");
  }
  HRESULT STDMETHODCALLTYPE put_Path(BSTR path) override {
    return Unexpected("IExecAction::put_Path");
  }
  HRESULT STDMETHODCALLTYPE get_Arguments(BSTR *argument) override {
    return Unexpected("IExecAction::get_Arguments");
  }
  HRESULT STDMETHODCALLTYPE put_Arguments(BSTR argument) override {
    return Unexpected("IExecAction::put_Arguments");
  }
  HRESULT STDMETHODCALLTYPE get_WorkingDirectory(BSTR *directory) override {
    return Unexpected("IExecAction::get_WorkingDirectory");
  }
  HRESULT STDMETHODCALLTYPE put_WorkingDirectory(BSTR directory) override {
    return Unexpected("IExecAction::put_WorkingDirectory");
  }
};

// A task as stored in a folder, as returned by GetTask or by the registering methods. It reports
// state and results and can start or stop the task; its definition is reached through
// get_Definition.
class RegisteredTaskDefaults : public IRegisteredTask {
 public:
  HRESULT STDMETHODCALLTYPE get_Name(BSTR *name) override {
    return Unexpected("IRegisteredTask::get_Name");
  }
  HRESULT STDMETHODCALLTYPE get_Path(BSTR *path) override {
    return Unexpected("IRegisteredTask::get_Path");
  }
  HRESULT STDMETHODCALLTYPE get_State(TASK_STATE *state) override {
    return Unexpected("IRegisteredTask::get_State");
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL *enabled) override {
    return Unexpected("IRegisteredTask::get_Enabled");
  }
  // Acts on the stored task, unlike the Enabled of the settings, which is part of a definition
  // that has yet to be registered.
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override {
    return Unexpected("IRegisteredTask::put_Enabled");
  }
  // No task is started. The running instance is not written either, so a caller must check the
  // result before releasing it.
  HRESULT STDMETHODCALLTYPE Run(VARIANT params, IRunningTask **task) override {
    return Unexpected("IRegisteredTask::Run");
  }
  // The extended form with flags, session and user. It has its own record, so a test can tell it
  // from a plain Run.
  HRESULT STDMETHODCALLTYPE RunEx(VARIANT params, LONG flags, LONG sessionID, BSTR user,
                                  IRunningTask **task) override {
    return Unexpected("IRegisteredTask::RunEx");
  }
  HRESULT STDMETHODCALLTYPE GetInstances(LONG flags, IRunningTaskCollection **tasks) override {
    return Unexpected("IRegisteredTask::GetInstances");
  }
  // DATE is a floating-point count of days, so an override converts from SYSTEMTIME or FILETIME
  // before writing it.
  HRESULT STDMETHODCALLTYPE get_LastRunTime(DATE *date) override {
    return Unexpected("IRegisteredTask::get_LastRunTime");
  }
  // Two results must be kept apart: the HRESULT says whether the query worked, the LONG is what
  // the task's last run returned. Here the query fails and the LONG stays as it was.
  HRESULT STDMETHODCALLTYPE get_LastTaskResult(LONG *result) override {
    return Unexpected("IRegisteredTask::get_LastTaskResult");
  }
  HRESULT STDMETHODCALLTYPE get_NumberOfMissedRuns(LONG *runs) override {
    return Unexpected("IRegisteredTask::get_NumberOfMissedRuns");
  }
  HRESULT STDMETHODCALLTYPE get_NextRunTime(DATE *date) override {
    return Unexpected("IRegisteredTask::get_NextRunTime");
  }
  // An override has to decide whether it returns the object given at registration or a copy; with
  // the same object, later changes by the caller would show in the stored task.
  HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition **task) override {
    return Unexpected("IRegisteredTask::get_Definition");
  }
  HRESULT STDMETHODCALLTYPE get_Xml(BSTR *xml) override {
    return Unexpected("IRegisteredTask::get_Xml");
  }
  HRESULT STDMETHODCALLTYPE GetSecurityDescriptor(LONG info, BSTR *sddl) override {
    return Unexpected("IRegisteredTask::GetSecurityDescriptor");
  }
  // Changes who may use the stored task, after registration. The descriptor can also be passed
  // while registering, so a test on permissions has to watch both ways.
  HRESULT STDMETHODCALLTYPE SetSecurityDescriptor(BSTR sddl, LONG flags) override {
    return Unexpected("IRegisteredTask::SetSecurityDescriptor");
  }
  HRESULT STDMETHODCALLTYPE Stop(LONG flags) override {
    return Unexpected("IRegisteredTask::Stop");
  }
  // The const applies to the pointers, not to the SYSTEMTIME values behind them. It comes from the
  // typedef being a pointer type. The list of times would be memory that the caller frees with
  // CoTaskMemFree, so an override must allocate it with CoTaskMemAlloc.
  HRESULT STDMETHODCALLTYPE GetRunTimes(const LPSYSTEMTIME start, const LPSYSTEMTIME end,
                                        DWORD *count, LPSYSTEMTIME *time) override {
    return Unexpected("IRegisteredTask::GetRunTimes");
  }
};

}  // namespace taskstub
