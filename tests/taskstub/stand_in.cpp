/*
 * Models the Task Scheduler's COM objects in memory and records what is done with them.
 * ClassFactory leads to a TaskService, and that to a folder and to new definitions; the child
 * objects of a definition write into one shared DefinitionModel, which registering copies into the
 * held tasks. One World behind one mutex keeps the tasks, the records, the planned answers and the
 * objects. Modelled calls pass through EnterCall before their own work, which is where a test
 * makes them fail, wait or return no object. Objects outlive their last Release until Reset, so
 * that late use can be noticed.
 */
#include "tests/taskstub/stand_in.h"

#include <memory>
#include <mutex>
#include <set>

#include "tests/taskstub/interface_defaults.h"

namespace taskstub {
namespace {

class TrackedObject;

struct World {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::string> unexpected;
  // Keyed by the exact text a method passes to Enter or EnterCall, as are withoutObject and
  // blockAt. An entry stays in force until Reset.
  std::map<std::string, HRESULT> failures;
  std::set<std::string> withoutObject;
  std::string blockAt;
  // Both events are manual-reset: once set they stay set until BlockCall or Reset clears them, so
  // it doesn't matter whether the test starts to wait before or after the call arrives.
  HANDLE blocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<TrackedObject*> objects;
  int alive = 0;
  int overReleases = 0;
  std::map<std::wstring, StoredTask> tasks;
  std::vector<Registration> registrations;
  std::vector<std::wstring> deleteNames;
  std::vector<LONG> deleteFlags;
  std::vector<std::wstring> getTaskPaths;
  std::vector<std::wstring> folderPaths;
  std::vector<std::vector<VARTYPE>> connectArguments;
  std::wstring journal;
  std::wstring store;
};

World& TheWorld() {
  static World* world = new World();  // never destroyed: objects may outlive static destruction
  return *world;
}

std::string Utf8(const std::wstring& text) {
  // The length is passed explicitly, so no terminating null is converted or counted. The first
  // call measures and the second fills: a single U+00E9 gives n = 2. Empty text makes n 0 and
  // gives an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
  return out;
}

std::string Hex(HRESULT hr) {
  char buffer[16];
  // Ten characters and the null fit in the buffer: E_NOTIMPL becomes 0x80004001.
  wsprintfA(buffer, "0x%08lX", static_cast<unsigned long>(hr));
  return buffer;
}

// Appends line to the journal, if one is set. Called with the world's lock held.
void Journal(World& world, const std::string& line) {
  if (world.journal.empty()) return;
  // FILE_APPEND_DATA puts the line at the end of the file, and OPEN_ALWAYS creates the file when
  // it is missing. It is opened and closed for each line, so no handle stays on it in between. If
  // it can't be opened the line is dropped and the modelled call goes on as usual.
  HANDLE file = CreateFileW(world.journal.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Writes the names of the root folder's tasks to the store, if one is set. Called with the
// world's lock held.
void SaveStore(World& world) {
  if (world.store.empty()) return;
  std::string text;
  for (const auto& task : world.tasks) text += Utf8(task.first) + "\r\n";
  // CREATE_ALWAYS empties the file first, so names of deleted tasks don't linger. The names come
  // in the map's sorted order.
  HANDLE file = CreateFileW(world.store.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Records a modelled call; waits if the test asked to hold it; returns its planned failure or
// S_OK. give, if given, tells whether a call that hands out an object should hand one out.
HRESULT EnterCall(const char* call, bool* give = nullptr) {
  World& world = TheWorld();
  bool block = false;
  HRESULT planned = S_OK;
  {
    std::lock_guard<std::mutex> lock(world.mutex);
    // Recorded before the outcome is settled, so Calls also lists calls that are then held or
    // fail.
    world.calls.push_back(call);
    auto failure = world.failures.find(call);
    if (failure != world.failures.end()) planned = failure->second;
    if (give) *give = world.withoutObject.count(call) == 0;
    // Works once: the name is cleared as the call is caught, so later calls of the same name pass
    // while this one waits.
    if (world.blockAt == call) {
      world.blockAt.clear();
      block = true;
    }
  }
  // Waits outside the lock, as other threads and the test need the world meanwhile. The wait ends
  // after 30 seconds even if Unblock never comes, and the call then goes on with the result
  // planned when it arrived.
  if (block) {
    SetEvent(world.blocked);
    WaitForSingleObject(world.release, 30000);
  }
  return planned;
}

// SysStringLen takes the length stored with the BSTR, so embedded nulls are kept. A null BSTR
// counts as an empty string, as is usual in COM.
std::wstring FromBstr(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : L""; }

std::string GuidText(REFIID iid) {
  // A GUID in braces takes 38 characters and a null, so 40 are enough.
  wchar_t text[40] = {};
  StringFromGUID2(iid, text, 40);
  return Utf8(text);
}

// Base of every stand-in object: counts references and stays allocated until Reset.
class TrackedObject {
 public:
  // Enrols the object in the world. This takes the lock, so methods create their objects after
  // leaving their own locked part.
  explicit TrackedObject(const char* kind) : kind_(kind) {
    World& world = TheWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    world.objects.push_back(this);
    ++world.alive;
  }
  // Reset deletes through TrackedObject pointers, so the destructor has to be virtual to reach the
  // whole object.
  virtual ~TrackedObject() = default;
  const char* kind() const { return kind_; }
  LONG refs() const { return refs_; }

 protected:
  // A modelled call (see EnterCall). On an object whose last reference is gone the call is
  // refused, and logged as an unexpected call: the code under test used what it had released.
  HRESULT Enter(const char* call, bool* give = nullptr) {
    // Cleared first, so a caller that looks at give after a refusal finds false.
    if (give) *give = false;
    // A refused call goes to the unexpected list and not to Calls, and it can't use up a planned
    // block.
    if (Released(call)) return RPC_E_DISCONNECTED;
    return EnterCall(call, give);
  }
  // True (and logged) when the object's count has reached 0.
  bool Released(const std::string& call) {
    World& world = TheWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    if (refs_ != 0) return false;
    const std::string line = call + " after the last Release of " + kind_;
    world.unexpected.push_back(line);
    Journal(world, "unexpected=" + line);
    return true;
  }

  // The count changes under the world's lock, not by an interlocked operation, so that refs_, the
  // alive total and the journal agree.
  ULONG DoAddRef() {
    World& world = TheWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    if (refs_ == 0) {
      ++world.overReleases;  // revived after its last release: counted as a fault too
      Journal(world, "fault=AddRef after last Release of " + std::string(kind_));
    }
    return static_cast<ULONG>(++refs_);
  }
  ULONG DoRelease() {
    World& world = TheWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    // The count stays at 0 instead of going negative, so each extra Release is one more fault and
    // leaves alive as it was.
    if (refs_ == 0) {
      ++world.overReleases;
      Journal(world, "fault=Release too many on " + std::string(kind_));
      return 0;
    }
    // alive goes down only when this object's count reaches 0. With a service at 1 and a folder at
    // 2, three releases are needed before released=all is written. The line can appear again when
    // objects are created and released later.
    if (--refs_ == 0 && --world.alive == 0) Journal(world, "released=all");
    return static_cast<ULONG>(refs_);
  }

 private:
  const char* kind_;
  // Starts at 1, so a new object can be put straight into an out parameter, whose receiver then
  // owns that reference.
  LONG refs_ = 1;
};

// IUnknown and IDispatch for one stand-in object implementing Interface (through Defaults).
template <typename Defaults, typename Interface>
class Stub : public Defaults, public TrackedObject {
 public:
  explicit Stub(const char* kind) : TrackedObject(kind) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Released takes and drops the lock itself, so Unexpected and AddRef below can take it again.
    if (Released(std::string(kind()) + "::QueryInterface")) return RPC_E_DISCONNECTED;
    if (!Supports(riid)) {  // logged: nobody should ask a stand-in for what it is not
      Unexpected(("QueryInterface(" + GuidText(riid) + ") on " + kind()).c_str());
      return E_NOINTERFACE;
    }
    // This reference is the caller's. One pointer serves for each supported interface, because
    // they lie in a single line of inheritance that ends in Interface; it also keeps COM's rule
    // that an object answers IUnknown with the same pointer each time.
    this->AddRef();
    *out = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }
  // Late binding isn't modelled: the four IDispatch methods refuse without being recorded.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  // To be overridden where Interface has another base between itself and IDispatch, as ExecAction
  // does for IAction.
  virtual bool Supports(REFIID riid) {
    return riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(Interface);
  }
};

using ModelPtr = std::shared_ptr<DefinitionModel>;

// Locks the world while a modelled property is written.
#define LOCKED(statement)                                \
  do {                                                   \
    std::lock_guard<std::mutex> lock_(TheWorld().mutex); \
    statement;                                           \
  } while (0)

// Shows the pattern of the property objects: a setter passes Enter first and writes only on
// success, so a planned failure leaves the field unset. The object shares ownership of the model
// and not of its parent, so it still works after the parent is released.
class RegistrationInfo : public Stub<RegistrationInfoDefaults, IRegistrationInfo> {
 public:
  explicit RegistrationInfo(ModelPtr model) : Stub("RegistrationInfo"), model_(model) {}
  HRESULT STDMETHODCALLTYPE put_Author(BSTR author) override {
    HRESULT hr = Enter("IRegistrationInfo::put_Author");
    // The inner parentheses are needed: the comma inside the braces would otherwise split the
    // statement into two macro arguments. The true marks the field as set, which makes Describe
    // list it even when the text is empty.
    if (SUCCEEDED(hr)) LOCKED((model_->author = {true, FromBstr(author)}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE put_Description(BSTR description) override {
    HRESULT hr = Enter("IRegistrationInfo::put_Description");
    if (SUCCEEDED(hr)) LOCKED((model_->description = {true, FromBstr(description)}));
    return hr;
  }

 private:
  ModelPtr model_;
};

// Holds a position in the model's vector and not a pointer, as a later push_back may move the
// elements.
class Trigger : public Stub<TriggerDefaults, ITrigger> {
 public:
  Trigger(ModelPtr model, size_t index) : Stub("Trigger"), model_(model), index_(index) {}
  HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2* type) override {
    HRESULT hr = Enter("ITrigger::get_Type");
    if (SUCCEEDED(hr))
      LOCKED(*type = static_cast<TASK_TRIGGER_TYPE2>(model_->triggers[index_].type));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
    HRESULT hr = Enter("ITrigger::get_Enabled");
    if (SUCCEEDED(hr))
      LOCKED(*enabled = model_->triggers[index_].enabled ? VARIANT_TRUE : VARIANT_FALSE);
    return hr;
  }

 private:
  ModelPtr model_;
  size_t index_;
};

class TriggerCollection : public Stub<TriggerCollectionDefaults, ITriggerCollection> {
 public:
  explicit TriggerCollection(ModelPtr model) : Stub("TriggerCollection"), model_(model) {}
  HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override {
    *trigger = nullptr;
    HRESULT hr = Enter("ITriggerCollection::Create");
    if (FAILED(hr)) return hr;
    size_t index = 0;
    // The append and the index are done under one lock, so two threads can't end up with the same
    // index. The comma operator keeps both in one LOCKED statement.
    LOCKED((model_->triggers.push_back({type, true}), index = model_->triggers.size() - 1));
    *trigger = new Trigger(model_, index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger** trigger) override {
    *trigger = nullptr;
    HRESULT hr = Enter("ITriggerCollection::get_Item");
    if (FAILED(hr)) return hr;
    size_t count = 0;
    LOCKED(count = model_->triggers.size());
    // The collection counts from 1 and the vector from 0: with two triggers, index 1 gives
    // triggers[0], 2 gives triggers[1], and 0 or 3 gives E_INVALIDARG.
    if (index < 1 || static_cast<size_t>(index) > count) return E_INVALIDARG;
    *trigger = new Trigger(model_, static_cast<size_t>(index - 1));
    return S_OK;
  }

 private:
  ModelPtr model_;
};

class Principal : public Stub<PrincipalDefaults, IPrincipal> {
 public:
  explicit Principal(ModelPtr model) : Stub("Principal"), model_(model) {}
  HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override {
    HRESULT hr = Enter("IPrincipal::put_Id");
    if (SUCCEEDED(hr)) LOCKED((model_->principalId = {true, FromBstr(id)}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE put_LogonType(TASK_LOGON_TYPE type) override {
    HRESULT hr = Enter("IPrincipal::put_LogonType");
    if (SUCCEEDED(hr)) LOCKED((model_->logonType = {true, type}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE put_RunLevel(TASK_RUNLEVEL_TYPE level) override {
    HRESULT hr = Enter("IPrincipal::put_RunLevel");
    if (SUCCEEDED(hr)) LOCKED((model_->runLevel = {true, level}));
    return hr;
  }

 private:
  ModelPtr model_;
};

class IdleSettings : public Stub<IdleSettingsDefaults, IIdleSettings> {
 public:
  explicit IdleSettings(ModelPtr model) : Stub("IdleSettings"), model_(model) {}
  HRESULT STDMETHODCALLTYPE put_StopOnIdleEnd(VARIANT_BOOL stop) override {
    HRESULT hr = Enter("IIdleSettings::put_StopOnIdleEnd");
    if (SUCCEEDED(hr)) LOCKED((model_->stopOnIdleEnd = {true, stop}));
    return hr;
  }

 private:
  ModelPtr model_;
};

class TaskSettings : public Stub<TaskSettingsDefaults, ITaskSettings> {
 public:
  explicit TaskSettings(ModelPtr model) : Stub("TaskSettings"), model_(model) {}
  HRESULT STDMETHODCALLTYPE put_AllowHardTerminate(VARIANT_BOOL allow) override {
    HRESULT hr = Enter("ITaskSettings::put_AllowHardTerminate");
    if (SUCCEEDED(hr)) LOCKED((model_->allowHardTerminate = {true, allow}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) override {
    HRESULT hr = Enter("ITaskSettings::put_DisallowStartIfOnBatteries");
    if (SUCCEEDED(hr)) LOCKED((model_->disallowStartIfOnBatteries = {true, disallow}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE put_StopIfGoingOnBatteries(VARIANT_BOOL stop) override {
    HRESULT hr = Enter("ITaskSettings::put_StopIfGoingOnBatteries");
    if (SUCCEEDED(hr)) LOCKED((model_->stopIfGoingOnBatteries = {true, stop}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE put_ExecutionTimeLimit(BSTR limit) override {
    HRESULT hr = Enter("ITaskSettings::put_ExecutionTimeLimit");
    if (SUCCEEDED(hr)) LOCKED((model_->executionTimeLimit = {true, FromBstr(limit)}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE put_MultipleInstances(TASK_INSTANCES_POLICY policy) override {
    HRESULT hr = Enter("ITaskSettings::put_MultipleInstances");
    if (SUCCEEDED(hr)) LOCKED((model_->multipleInstances = {true, policy}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_IdleSettings(IIdleSettings** settings) override {
    *settings = nullptr;
    HRESULT hr = Enter("ITaskSettings::get_IdleSettings");
    // The idle settings get the same model that TaskSettings writes to; asking twice gives two
    // objects over one set of values.
    if (SUCCEEDED(hr)) *settings = new IdleSettings(model_);
    return hr;
  }

 private:
  ModelPtr model_;
};

class ExecAction : public Stub<ExecActionDefaults, IExecAction> {
 public:
  ExecAction(ModelPtr model, size_t index) : Stub("ExecAction"), model_(model), index_(index) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Asking an action for IExecAction is a modelled call of its own, so a test can make it fail
    // or answer S_OK with a null pointer. If neither is planned, Stub answers it and adds the
    // reference, as it does for other interfaces.
    if (riid == __uuidof(IExecAction)) {
      bool give = false;
      HRESULT hr = Enter("IAction::QueryInterface(IExecAction)", &give);
      if (FAILED(hr) || !give) {
        *out = nullptr;
        return hr;
      }
    }
    return Stub::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE put_Path(BSTR path) override {
    HRESULT hr = Enter("IExecAction::put_Path");
    if (SUCCEEDED(hr)) LOCKED((model_->actions[index_].path = {true, FromBstr(path)}));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE put_Arguments(BSTR arguments) override {
    HRESULT hr = Enter("IExecAction::put_Arguments");
    if (SUCCEEDED(hr)) LOCKED((model_->actions[index_].arguments = {true, FromBstr(arguments)}));
    return hr;
  }

 protected:
  // IExecAction derives from IAction, so the pointer that Stub returns is valid for both.
  bool Supports(REFIID riid) override { return riid == __uuidof(IAction) || Stub::Supports(riid); }

 private:
  ModelPtr model_;
  size_t index_;
};

class ActionCollection : public Stub<ActionCollectionDefaults, IActionCollection> {
 public:
  explicit ActionCollection(ModelPtr model) : Stub("ActionCollection"), model_(model) {}
  HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override {
    *action = nullptr;
    bool give = false;
    HRESULT hr = Enter("IActionCollection::Create", &give);
    // With AnswerWithoutObject this returns a success code and a null action, and the model gains
    // no entry.
    if (FAILED(hr) || !give) return hr;
    if (type != TASK_ACTION_EXEC) return Unexpected("IActionCollection::Create(not exec)");
    size_t index = 0;
    LOCKED(
        (model_->actions.push_back(ActionModel{type, {}, {}}), index = model_->actions.size() - 1));
    *action = new ExecAction(model_, index);
    return S_OK;
  }

 private:
  ModelPtr model_;
};

// Each getter makes a new object over the one model, so what was set through an earlier
// IPrincipal, for instance, isn't lost when the code asks for it again. Registering needs only the
// model and collects nothing from the child objects.
class TaskDefinition : public Stub<TaskDefinitionDefaults, ITaskDefinition> {
 public:
  explicit TaskDefinition(ModelPtr model) : Stub("TaskDefinition"), model_(model) {}
  const ModelPtr& model() const { return model_; }

  HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo** info) override {
    *info = nullptr;
    bool give = false;
    HRESULT hr = Enter("ITaskDefinition::get_RegistrationInfo", &give);
    // Noted whatever the outcome, so a record can show that the code asked even when the request
    // was made to fail.
    LOCKED(model_->registrationInfoRequested = true);
    if (SUCCEEDED(hr) && give) *info = new RegistrationInfo(model_);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override {
    *triggers = nullptr;
    bool give = false;
    HRESULT hr = Enter("ITaskDefinition::get_Triggers", &give);
    if (SUCCEEDED(hr) && give) *triggers = new TriggerCollection(model_);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_Principal(IPrincipal** principal) override {
    *principal = nullptr;
    bool give = false;
    HRESULT hr = Enter("ITaskDefinition::get_Principal", &give);
    if (SUCCEEDED(hr) && give) *principal = new Principal(model_);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** settings) override {
    *settings = nullptr;
    bool give = false;
    HRESULT hr = Enter("ITaskDefinition::get_Settings", &give);
    if (SUCCEEDED(hr) && give) *settings = new TaskSettings(model_);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override {
    *actions = nullptr;
    bool give = false;
    HRESULT hr = Enter("ITaskDefinition::get_Actions", &give);
    if (SUCCEEDED(hr) && give) *actions = new ActionCollection(model_);
    return hr;
  }

 private:
  ModelPtr model_;
};

class RegisteredTask : public Stub<RegisteredTaskDefaults, IRegisteredTask> {
 public:
  // enabled is the state at the time of the lookup; get_Enabled doesn't look at the held task
  // again.
  RegisteredTask(bool enabled, ModelPtr model)
      : Stub("RegisteredTask"), enabled_(enabled), model_(model) {}
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
    HRESULT hr = Enter("IRegisteredTask::get_Enabled");
    if (SUCCEEDED(hr)) *enabled = enabled_ ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition** definition) override {
    *definition = nullptr;
    bool give = false;
    HRESULT hr = Enter("IRegisteredTask::get_Definition", &give);
    if (SUCCEEDED(hr) && give) *definition = new TaskDefinition(model_);
    return hr;
  }

 private:
  bool enabled_;
  ModelPtr model_;
};

class TaskFolder : public Stub<TaskFolderDefaults, ITaskFolder> {
 public:
  TaskFolder() : Stub("TaskFolder") {}
  HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override {
    HRESULT hr = Enter("ITaskFolder::DeleteTask");
    World& world = TheWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    const std::wstring key = FromBstr(name);
    // Name and flags are recorded before the outcome is settled, so they are there for a planned
    // failure too.
    world.deleteNames.push_back(key);
    world.deleteFlags.push_back(flags);
    // erase returns how many entries went, 1 or 0. Deleting Foo when it isn't held gives
    // ERROR_FILE_NOT_FOUND, and the journal line is DeleteTask=Foo|0x80070002.
    if (SUCCEEDED(hr))
      hr = world.tasks.erase(key) ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    SaveStore(world);
    Journal(world, "DeleteTask=" + Utf8(key) + "|" + Hex(hr));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** task) override {
    *task = nullptr;
    HRESULT hr = Enter("ITaskFolder::GetTask");
    std::wstring key = FromBstr(path);
    StoredTask found;
    {
      World& world = TheWorld();
      std::lock_guard<std::mutex> lock(world.mutex);
      // Recorded as passed, before a leading backslash is dropped and also for a call that fails.
      world.getTaskPaths.push_back(key);
      if (FAILED(hr)) return hr;
      // Lets a path from the root find a task held by its bare name: \Foo is looked up as Foo.
      if (!key.empty() && key[0] == L'\\') key.erase(0, 1);
      auto at = world.tasks.find(key);
      if (at == world.tasks.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      // Copied out so that the object can be created after the lock is released. Its model is a
      // further copy: setters on the fetched definition leave the held task as it is until that
      // definition is registered.
      found = at->second;
    }
    *task = new RegisteredTask(found.enabled, std::make_shared<DefinitionModel>(found.definition));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition,
                                                   LONG flags, VARIANT user, VARIANT password,
                                                   TASK_LOGON_TYPE logonType, VARIANT sddl,
                                                   IRegisteredTask** task) override {
    if (task) *task = nullptr;
    HRESULT hr = Enter("ITaskFolder::RegisterTaskDefinition");
    Registration registration;
    registration.path = FromBstr(path);
    registration.flags = flags;
    // Of user, password and sddl the variant type is kept, and for user and sddl also the text of
    // a BSTR. The password's text isn't recorded, so it can't reach the journal.
    registration.userType = user.vt;
    if (user.vt == VT_BSTR) registration.user = FromBstr(user.bstrVal);
    registration.passwordType = password.vt;
    registration.logonType = logonType;
    registration.sddlType = sddl.vt;
    if (sddl.vt == VT_BSTR) registration.sddl = FromBstr(sddl.bstrVal);
    // Only definitions of this stand-in can be registered with it.
    auto* ours = static_cast<TaskDefinition*>(definition);
    World& world = TheWorld();
    {
      std::lock_guard<std::mutex> lock(world.mutex);
      // A copy, so setters called on the definition afterwards change neither the record nor the
      // held task.
      if (ours) registration.definition = *ours->model();
      // A name that is already held needs TASK_UPDATE. Registering Foo twice with TASK_CREATE
      // alone gives 0x800700B7 the second time; with both flags the second registration replaces
      // the first. For a new name, flags with neither of the two give E_INVALIDARG.
      if (SUCCEEDED(hr) && world.tasks.count(registration.path) && !(flags & TASK_UPDATE))
        hr = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
      if (SUCCEEDED(hr) && !(flags & (TASK_CREATE | TASK_UPDATE))) hr = E_INVALIDARG;
      if (SUCCEEDED(hr)) world.tasks[registration.path] = StoredTask{true, registration.definition};
      SaveStore(world);
      // Set before the record is stored and described, so that Registrations and the journal both
      // tell the final result.
      registration.result = hr;
      world.registrations.push_back(registration);
      for (const auto& property : Describe(registration))
        Journal(world, "registered " + property.first + "=" + Utf8(property.second));
    }
    // Done outside the lock, which the new object's constructor takes. task may be null when the
    // caller wants no object back.
    if (SUCCEEDED(hr) && task)
      *task = new RegisteredTask(true, std::make_shared<DefinitionModel>(registration.definition));
    return hr;
  }
};

class TaskService : public Stub<TaskServiceDefaults, ITaskService> {
 public:
  TaskService() : Stub("TaskService") {}
  HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain,
                                    VARIANT password) override {
    HRESULT hr = Enter("ITaskService::Connect");
    // Only the variant types of the four arguments are kept, also for a connection that fails.
    LOCKED(TheWorld().connectArguments.push_back({server.vt, user.vt, domain.vt, password.vt}));
    if (SUCCEEDED(hr)) connected_ = true;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
    *folder = nullptr;
    bool give = false;
    HRESULT hr = Enter("ITaskService::GetFolder", &give);
    LOCKED(TheWorld().folderPaths.push_back(FromBstr(path)));
    if (FAILED(hr) || !give) return hr;
    if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
    // The root is the only folder modelled.
    if (FromBstr(path) != L"\\") return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    *folder = new TaskFolder();
    return S_OK;
  }
  // Each new definition gets a model of its own, which isn't among the held tasks until
  // RegisterTaskDefinition copies it there.
  HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** definition) override {
    *definition = nullptr;
    bool give = false;
    HRESULT hr = Enter("ITaskService::NewTask", &give);
    if (FAILED(hr) || !give) return hr;
    if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
    if (flags != 0) return E_INVALIDARG;
    *definition = new TaskDefinition(std::make_shared<DefinitionModel>());
    return S_OK;
  }

 private:
  bool connected_ = false;
};

// A static object without a real count: AddRef and Release return fixed numbers. It isn't a
// TrackedObject, so LiveObjects doesn't list it and Reset doesn't delete it.
class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    bool give = false;
    HRESULT hr = EnterCall("IClassFactory::CreateInstance", &give);
    if (FAILED(hr) || !give) return hr;
    if (outer) return CLASS_E_NOAGGREGATION;
    {
      World& world = TheWorld();
      std::lock_guard<std::mutex> lock(world.mutex);
      Journal(world, "service=created");
    }
    auto* service = new TaskService();
    // QueryInterface adds the caller's reference and Release drops the constructor's, so the count
    // goes 1, 2, 1. If riid isn't supported it goes from 1 to 0, and the caller gets E_NOINTERFACE
    // and a null pointer.
    hr = service->QueryInterface(riid, out);
    service->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Text fields come here because a non-template function wins over an equally good template, whose
// cast to long wouldn't compile for text.
void AddIfSet(std::map<std::string, std::wstring>& out, const std::string& name,
              const Field<std::wstring>& field) {
  if (field.set) out[name] = field.value;
}
template <typename T>
void AddIfSet(std::map<std::string, std::wstring>& out, const std::string& name,
              const Field<T>& field) {
  // Enums and VARIANT_BOOL values become decimal numbers, so VARIANT_TRUE reads -1.
  if (field.set) out[name] = std::to_wstring(static_cast<long>(field.value));
}

}  // namespace

// Returns E_NOTIMPL so that a method can record a call and refuse it in one return statement.
HRESULT Unexpected(const char* call) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  world.unexpected.push_back(call);
  Journal(world, std::string("unexpected=") + call);
  return E_NOTIMPL;
}

// Flattens a registration into names and texts. It takes no lock, because RegisterTaskDefinition
// calls it with the lock held. Fields that were never set are left out, which keeps them apart
// from those set to 0 or to empty text. The map sorts the pairs by name, so the journal lines
// don't follow the order used here.
std::map<std::string, std::wstring> Describe(const Registration& r) {
  std::map<std::string, std::wstring> out;
  out["register.path"] = r.path;
  out["register.flags"] = std::to_wstring(r.flags);
  out["register.user.vt"] = std::to_wstring(r.userType);
  // A BSTR user gives register.user.vt=8 and its text; VT_EMPTY gives 0 and no register.user.
  if (r.userType == VT_BSTR) out["register.user"] = r.user;
  out["register.password.vt"] = std::to_wstring(r.passwordType);
  out["register.logonType"] = std::to_wstring(r.logonType);
  out["register.sddl.vt"] = std::to_wstring(r.sddlType);
  if (r.sddlType == VT_BSTR) out["register.sddl"] = r.sddl;
  const std::string result = Hex(r.result);
  // Hex returns ASCII only, so widening it character by character is enough.
  out["register.result"] = std::wstring(result.begin(), result.end());
  const DefinitionModel& d = r.definition;
  if (d.registrationInfoRequested) out["registrationInfo"] = L"requested";
  AddIfSet(out, "author", d.author);
  AddIfSet(out, "description", d.description);
  // Numbered from 1, like ITriggerCollection::get_Item: triggers[0] becomes trigger1.type.
  for (size_t i = 0; i < d.triggers.size(); ++i)
    out["trigger" + std::to_string(i + 1) + ".type"] = std::to_wstring(d.triggers[i].type);
  AddIfSet(out, "principal.id", d.principalId);
  AddIfSet(out, "principal.logonType", d.logonType);
  AddIfSet(out, "principal.runLevel", d.runLevel);
  AddIfSet(out, "settings.allowHardTerminate", d.allowHardTerminate);
  AddIfSet(out, "settings.disallowStartIfOnBatteries", d.disallowStartIfOnBatteries);
  AddIfSet(out, "settings.stopIfGoingOnBatteries", d.stopIfGoingOnBatteries);
  AddIfSet(out, "settings.executionTimeLimit", d.executionTimeLimit);
  AddIfSet(out, "settings.multipleInstances", d.multipleInstances);
  AddIfSet(out, "idle.stopOnIdleEnd", d.stopOnIdleEnd);
  for (size_t i = 0; i < d.actions.size(); ++i) {
    const std::string prefix = "action" + std::to_string(i + 1);
    out[prefix + ".type"] = std::to_wstring(d.actions[i].type);
    AddIfSet(out, prefix + ".path", d.actions[i].path);
    AddIfSet(out, prefix + ".arguments", d.actions[i].arguments);
  }
  return out;
}

void Reset() {
  World& world = TheWorld();
  // Wakes a call that is still held, which would otherwise wait out its 30 seconds.
  SetEvent(world.release);
  std::lock_guard<std::mutex> lock(world.mutex);
  world.calls.clear();
  world.unexpected.clear();
  world.failures.clear();
  world.withoutObject.clear();
  world.blockAt.clear();
  ResetEvent(world.blocked);
  ResetEvent(world.release);
  for (TrackedObject* object : world.objects) delete object;
  world.objects.clear();
  world.alive = 0;
  world.overReleases = 0;
  world.tasks.clear();
  world.registrations.clear();
  world.deleteNames.clear();
  world.deleteFlags.clear();
  world.getTaskPaths.clear();
  world.folderPaths.clear();
  world.connectArguments.clear();
}

// A later plan for the same call replaces the earlier one; planning S_OK lets the call succeed
// again.
void FailCall(const std::string& call, HRESULT hr) {
  std::lock_guard<std::mutex> lock(TheWorld().mutex);
  TheWorld().failures[call] = hr;
}

// Acts on calls that pass give to Enter or EnterCall; others, such as ITaskFolder::GetTask, don't
// look at this set. A failure planned for the same call takes precedence.
void AnswerWithoutObject(const std::string& call) {
  std::lock_guard<std::mutex> lock(TheWorld().mutex);
  TheWorld().withoutObject.insert(call);
}

// The order of use is BlockCall, the call on another thread, WaitUntilBlocked, Unblock. Both
// events are cleared first, since a release left set by an earlier Unblock would let the next held
// call straight through. A second BlockCall before the first is met replaces it.
void BlockCall(const std::string& call) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  ResetEvent(world.blocked);
  ResetEvent(world.release);
  world.blockAt = call;
}

// False means that no call was caught within timeoutMs. Waiting doesn't clear the event, so it can
// be asked again.
bool WaitUntilBlocked(DWORD timeoutMs) {
  return WaitForSingleObject(TheWorld().blocked, timeoutMs) == WAIT_OBJECT_0;
}

void Unblock() { SetEvent(TheWorld().release); }

// Makes up the whole body of a getter. The result is copied before the lock is released, so the
// caller gets a snapshot that later calls don't change.
#define READ_LOCKED(member)                      \
  World& world = TheWorld();                     \
  std::lock_guard<std::mutex> lock(world.mutex); \
  return world.member

std::vector<std::string> Calls() { READ_LOCKED(calls); }
std::vector<std::string> UnexpectedCalls() { READ_LOCKED(unexpected); }
int OverReleases() { READ_LOCKED(overReleases); }
std::vector<Registration> Registrations() { READ_LOCKED(registrations); }
std::vector<std::wstring> DeleteTaskNames() { READ_LOCKED(deleteNames); }
std::vector<LONG> DeleteTaskFlags() { READ_LOCKED(deleteFlags); }
std::vector<std::wstring> GetTaskPaths() { READ_LOCKED(getTaskPaths); }
std::vector<std::wstring> GetFolderPaths() { READ_LOCKED(folderPaths); }
std::vector<std::vector<VARTYPE>> ConnectArguments() { READ_LOCKED(connectArguments); }

// Lists the objects that still have references, in creation order, such as TaskService(1)
// TaskFolder(2). The text is empty once all are released.
std::string LiveObjects() {
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  std::string out;
  for (TrackedObject* object : world.objects) {
    if (object->refs() == 0) continue;
    if (!out.empty()) out += ' ';
    out += std::string(object->kind()) + "(" + std::to_string(object->refs()) + ")";
  }
  return out;
}

// Replaces a held task of the same name. Nothing is written to the store or the journal here; the
// name reaches the store with the next SaveStore.
void PutTask(const std::wstring& name, const StoredTask& task) {
  std::lock_guard<std::mutex> lock(TheWorld().mutex);
  TheWorld().tasks[name] = task;
}

bool HasTask(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(TheWorld().mutex);
  return TheWorld().tasks.count(name) != 0;
}

// The same factory is returned each time, and no reference has to be given back for it.
IClassFactory* ClassFactory() {
  static Factory factory;
  return &factory;
}

// Adds the names in an existing file to the tasks already held. If the file can't be opened, the
// path is still set and the next SaveStore creates the file.
void SetTaskStore(const std::wstring& path) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  world.store = path;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  if (!text.empty()) ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // The last name may lack its CRLF; start then passes the end of the text and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    start = end + 2;
    if (name.empty()) continue;
    // UTF-16 never needs more units than UTF-8 needs bytes, so name.size() is room enough, and
    // resize cuts the text to what was converted: the two bytes of U+00E9 become one unit.
    std::wstring wide(name.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                    &wide[0], static_cast<int>(wide.size())));
    StoredTask task;
    // The file holds names only, so a loaded task gets one enabled logon trigger in place of the
    // definition it was registered with.
    task.definition.triggers.push_back({TASK_TRIGGER_LOGON, true});
    world.tasks[wide] = task;
  }
}

// Lines are added after whatever the file already holds; setting the path doesn't empty it.
void SetJournal(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(TheWorld().mutex);
  TheWorld().journal = path;
}

}  // namespace taskstub
