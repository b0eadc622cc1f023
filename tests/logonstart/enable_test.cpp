// Creation of the logon task: every failing step with its text, its result and its clean-up;
// the steps whose failure does not stop the work; COM's other answers; and the definition
// registered, property by property.
#include "tests/logonstart/fixture.h"
#include "tests/support/machine.h"

namespace logonstart_test {
namespace {

// A distinct failure for each row, so that a result passed on from the wrong step shows.
HRESULT RowFailure(int row) { return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x7100 + row); }

// ---- The opening steps, shared by the three operations --------------------------------------

enum class Op { kEnable, kDisable, kQuery };

// The test bodies compare this int with an HRESULT or with a yes/no answer, depending on the
// operation. All three operations work on the same task name, so a task stored under it is the one
// they replace, remove or look for.
int RunOperation(Op op) {
  switch (op) {
    case Op::kEnable: return EnableLogonStartup(FullRequest());
    case Op::kDisable: return DisableLogonStartup(L"Orvane Volt Mira");
    case Op::kQuery: return IsLogonStartupEnabled(L"Orvane Volt Mira");
  }
  // No row expects 1000: the expected results are 0, 1 or a failure HRESULT. An Op value without
  // its own case would therefore fail the comparison.
  return 1000;
}

// The enumerators stand in the order the steps run. The test relies on this twice: it compares
// steps with <=, and it turns the step's number into the failure code.
enum class Opening { kCoInitializeEx, kCoInitializeSecurity, kCoCreate, kConnect, kRootFolder };

// One failing opening step of one operation. The text is the unexpanded format string, %x
// included; the failure value is paired with it through TraceOf.
struct OpeningCase {
  Op op;
  Opening step;
  const wchar_t* text;
};

// NAME has to be a string literal, because the text is built by joining adjacent literals, and the
// leading wide one makes the whole wide. With "DisableLogonStartup" the connect row reads
// "<LogonStart> DisableLogonStartup - ITaskService::Connect failed: %x". The expansion ends
// without a comma, so that uses can be separated by commas in an initializer list.
#define OPENING_TEXTS(OP, NAME)                                                                    \
  OpeningCase{OP, Opening::kCoInitializeEx, L"<LogonStart> " NAME " - CoInitializeEx failed: %x"}, \
      OpeningCase{OP, Opening::kCoInitializeSecurity,                                              \
                  L"<LogonStart> " NAME " - CoInitializeSecurity failed: %x"},                     \
      OpeningCase{OP, Opening::kCoCreate,                                                          \
                  L"<LogonStart> " NAME                                                            \
                  " - Failed to CoCreate an instance of the TaskService class: %x"},               \
      OpeningCase{OP, Opening::kConnect,                                                           \
                  L"<LogonStart> " NAME " - ITaskService::Connect failed: %x"},                    \
      OpeningCase {                                                                                \
    OP, Opening::kRootFolder, L"<LogonStart> " NAME " - Cannot get Root Folder pointer: %x"        \
  }

class OpeningFailure : public LogonStartTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(OpeningFailure, HandsItsTextToTheHookReleasesAndReturns) {
  const OpeningCase& c = GetParam();
  // The step's number makes the code unique within an operation: kConnect is 3, which gives
  // 0x80047103.
  const HRESULT failure = RowFailure(static_cast<int>(c.step));
  ComAnswers answers;
  switch (c.step) {
    case Opening::kCoInitializeEx:
      answers.coInitializeExPass = false;
      // After a failed join the operation makes no CoUninitialize, so a real join behind the
      // reported failure would be left without its counterpart.
      answers.coInitializeExCallsReal = false;
      answers.coInitializeEx = failure;
      break;
    case Opening::kCoInitializeSecurity:
      answers.coInitializeSecurityPass = false;
      answers.coInitializeSecurity = failure;
      break;
    // The last three steps are calls on the task service, so they are failed by name in the stub
    // rather than through the COM answers.
    case Opening::kCoCreate: taskstub::FailCall("IClassFactory::CreateInstance", failure); break;
    case Opening::kConnect: taskstub::FailCall("ITaskService::Connect", failure); break;
    case Opening::kRootFolder: taskstub::FailCall("ITaskService::GetFolder", failure); break;
  }
  Answer(answers);
  // The stored task gives the removal something it could wrongly delete; the last check of the
  // test looks for it.
  taskstub::PutTask(L"Orvane Volt Mira", taskstub::StoredTask());

  // The query has no way to return an error: a failure comes back as 0, the same as "not enabled".
  // The other two return the HRESULT itself.
  EXPECT_EQ(c.op == Op::kQuery ? 0 : failure, RunOperation(c.op));
  // Comparing the whole list also catches a second message, or one from a later step.
  EXPECT_EQ(std::vector<Trace>{TraceOf(c.text, failure)}, Traces());
  ExpectAllReleased();
  const ComCalls com = Com();
  EXPECT_EQ(1, com.coInitializeEx);
  // COM was joined unless the join itself failed, and then it is left again exactly once.
  EXPECT_EQ(c.step == Opening::kCoInitializeEx ? 0 : 1, com.coUninitialize);
  // The call is counted even when it is the failing step, so only a failed join leaves this at 0.
  EXPECT_EQ(c.step == Opening::kCoInitializeEx ? 0 : 1, com.coInitializeSecurity);
  // Nothing after the failing step happened; the task is still there.
  std::vector<std::string> calls = taskstub::Calls();
  // Relies on the enumerator order: the two COM steps come before the class factory is asked, so
  // the stub must have recorded nothing.
  if (c.step <= Opening::kCoInitializeSecurity) {
    EXPECT_EQ(std::vector<std::string>(), calls);
  }
  // Calling back() on an empty vector is undefined, and the list is empty for the two COM steps.
  if (!calls.empty()) {
    // The stub records a call even when it fails it, so the failing call must be the last entry.
    // Any later entry would mean that the operation carried on.
    EXPECT_EQ(c.step == Opening::kCoCreate  ? "IClassFactory::CreateInstance"
              : c.step == Opening::kConnect ? "ITaskService::Connect"
                                            : "ITaskService::GetFolder",
              calls.back());
  }
  EXPECT_TRUE(taskstub::HasTask(L"Orvane Volt Mira"));
}

// Three operations times five steps, fifteen rows. The table is also walked by the test of steps
// that succeed without their object, so a change here reaches both.
const OpeningCase kOpenings[] = {OPENING_TEXTS(Op::kEnable, "EnableLogonStartup"),
                                 OPENING_TEXTS(Op::kDisable, "DisableLogonStartup"),
                                 OPENING_TEXTS(Op::kQuery, "IsLogonStartupEnabled")};

INSTANTIATE_TEST_SUITE_P(AllOperations, OpeningFailure, ::testing::ValuesIn(kOpenings));

// A service (or root folder) that "succeeds" without handing out the object: the step fails
// with E_POINTER and its text, so the creation and the removal do not report work never done.
TEST_F(LogonStartTest, AnOpeningStepThatSucceedsWithoutItsObjectFails) {
  // The rows share one test body and one fixture, so each pass has to clear what the previous one
  // left behind.
  for (const OpeningCase& c : kOpenings) {
    // Only these two of the five steps hand out an object through an out parameter, which leaves
    // six of the fifteen rows.
    if (c.step != Opening::kCoCreate && c.step != Opening::kRootFolder) continue;
    const char* call =
        c.step == Opening::kCoCreate ? "IClassFactory::CreateInstance" : "ITaskService::GetFolder";
    SCOPED_TRACE(tw_test::Narrow(c.text));
    // The clearing comes before the new answer and the stored task are set up, since a reset
    // afterwards would undo them. The COM counters start again too, because CoUninitialize is
    // expected once per row, not once per test.
    taskstub::Reset();
    ClearTraces();
    ClearCom();
    taskstub::AnswerWithoutObject(call);
    taskstub::PutTask(L"Orvane Volt Mira", taskstub::StoredTask());
    // The faked call itself reports success, so E_POINTER can only come from the operation
    // checking the pointer it received.
    EXPECT_EQ(c.op == Op::kQuery ? 0 : E_POINTER, RunOperation(c.op));
    EXPECT_EQ(std::vector<Trace>{TraceOf(c.text, E_POINTER)}, Traces());
    EXPECT_EQ(call, taskstub::Calls().back());
    EXPECT_EQ(1, Com().coUninitialize);
    EXPECT_TRUE(taskstub::HasTask(L"Orvane Volt Mira"));
    ExpectAllReleased();
  }
}

// ---- COM answers that go on --------------------------------------------------------------

struct ComCase {
  // One COM answer that must not stop the work, with the number of CoInitializeSecurity and
  // CoUninitialize calls it should lead to, whichever operation runs.
  const char* name;
  ComAnswers answers;
  int securityCalls;
  int uninitializeCalls;
};

// Replaces only the answer of CoInitializeEx. Unlike the failing opening step, it leaves
// coInitializeExCallsReal at its default.
ComAnswers InitAnswers(HRESULT hr) {
  ComAnswers a;
  a.coInitializeExPass = false;
  a.coInitializeEx = hr;
  return a;
}
// The counterpart for CoInitializeSecurity; the join keeps its default answer, so CoUninitialize
// is still due at the end.
ComAnswers SecurityAnswer(HRESULT hr) {
  ComAnswers a;
  a.coInitializeSecurityPass = false;
  a.coInitializeSecurity = hr;
  return a;
}

// The decision does not follow success or failure alone. S_FALSE is a success but skips both
// calls, RPC_E_CHANGED_MODE is a failure but the work goes on, and another success code, here
// 0x00040007, is handled like an ordinary join. The third row guards against treating every
// success other than S_OK as S_FALSE.
const ComCase kComCases[] = {
    // Joined before: no security set, and no CoUninitialize on the way out.
    {"CoInitializeExSFalse", InitAnswers(S_FALSE), 0, 0},
    // Another apartment kind: goes on with security, and ends with CoUninitialize.
    {"CoInitializeExChangedMode", InitAnswers(RPC_E_CHANGED_MODE), 1, 1},
    {"CoInitializeExOtherSuccess", InitAnswers(MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 7)), 1,
     1},
    // Security set already in the process: kept, and the work goes on.
    {"CoInitializeSecurityTooLate", SecurityAnswer(RPC_E_TOO_LATE), 1, 1},
};

// The parameter pairs a COM answer with an operation. Combining four answers with three operations
// gives twelve tests, so a difference between the operations' openings would show.
class ComAnswer : public LogonStartTest,
                  public ::testing::WithParamInterface<std::tuple<ComCase, Op>> {};

TEST_P(ComAnswer, GoesOnAndLeavesComAsItSays) {
  const ComCase& c = std::get<0>(GetParam());
  const Op op = std::get<1>(GetParam());
  SCOPED_TRACE(c.name);
  Answer(c.answers);
  taskstub::StoredTask task;
  // The query has to find a logon trigger to answer 1. Without it, its result would look the same
  // as that of an opening that gave up.
  task.definition.triggers.push_back({TASK_TRIGGER_LOGON, true});
  taskstub::PutTask(L"Orvane Volt Mira", task);
  // 1 is the query's "enabled"; for the creation and the removal, 0 is success.
  EXPECT_EQ(op == Op::kQuery ? 1 : 0, RunOperation(op));
  // An answer that does not stop the work must not be reported either, not even the failure codes
  // RPC_E_CHANGED_MODE and RPC_E_TOO_LATE.
  EXPECT_EQ(std::vector<Trace>(), Traces());
  const ComCalls com = Com();
  EXPECT_EQ(1, com.coInitializeEx);
  // The multithreaded model is asked for in every row, including the one answered with
  // RPC_E_CHANGED_MODE; there is one join and no second try with another model.
  EXPECT_EQ(static_cast<DWORD>(COINIT_MULTITHREADED), com.coInitializeExModel);
  EXPECT_EQ(c.securityCalls, com.coInitializeSecurity);
  EXPECT_EQ(c.uninitializeCalls, com.coUninitialize);
  ExpectAllReleased();
  // The result alone does not prove that the work was done, so the effect is checked as well: one
  // registration for the creation, a missing task for the removal.
  if (op == Op::kEnable) {
    EXPECT_EQ(1u, taskstub::Registrations().size());
  }
  if (op == Op::kDisable) {
    EXPECT_FALSE(taskstub::HasTask(L"Orvane Volt Mira"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ComAnswer,
                         ::testing::Combine(::testing::ValuesIn(kComCases),
                                            ::testing::Values(Op::kEnable, Op::kDisable,
                                                              Op::kQuery)));

TEST_F(LogonStartTest, SetsProcessSecurityWithTheExpectedArguments) {
  // The removal is used because it goes through the same opening with less work after it. It
  // returns 0 although this test stores no task of that name.
  ASSERT_EQ(0, DisableLogonStartup(L"VoltMira"));
  const ComCalls com = Com();
  ASSERT_EQ(1, com.coInitializeSecurity);
  EXPECT_TRUE(com.securityPointersNull);
  // -1 leaves the choice of authentication services to COM.
  EXPECT_EQ(-1, com.securityAuthnServices);
  EXPECT_EQ(static_cast<DWORD>(RPC_C_AUTHN_LEVEL_PKT_PRIVACY), com.securityAuthnLevel);
  EXPECT_EQ(static_cast<DWORD>(RPC_C_IMP_LEVEL_IMPERSONATE), com.securityImpLevel);
  EXPECT_EQ(static_cast<DWORD>(EOAC_NONE), com.securityCapabilities);
  // Connected with four empty VARIANTs, to the root folder.
  EXPECT_EQ((std::vector<std::vector<VARTYPE>>{{VT_EMPTY, VT_EMPTY, VT_EMPTY, VT_EMPTY}}),
            taskstub::ConnectArguments());
  EXPECT_EQ(std::vector<std::wstring>{L"\\"}, taskstub::GetFolderPaths());
}

// ---- The creation steps after the opening ---------------------------------------------------

enum class After { kStops, kGoesOn, kIgnored };

// One creation step and what its failure leads to. In the table, kGoesOn rows carry a text and
// kIgnored rows do not; apart from that the test checks both alike. A kStops row may also lack a
// text, as NewTask does: its failure is returned without a message.
struct StepCase {
  const char* call;     // the stand-in call made to fail
  const wchar_t* text;  // handed to the hook with the failure; null: nothing handed
  After after;
};

// The argument must be a string literal, since it is joined to the wide prefix at compile time.
#define ENABLE_TEXT(t) L"<LogonStart> EnableLogonStartup - " t

// The rows follow the order in which the creation makes its calls, starting after the opening. A
// row's index also numbers its failure code. Most property setters on the settings may fail
// unnoticed, but a failure to obtain an object, such as get_IdleSettings, ends the work.
const StepCase kSteps[] = {
    {"ITaskFolder::DeleteTask", nullptr, After::kIgnored},
    {"ITaskService::NewTask", nullptr, After::kStops},
    {"ITaskDefinition::get_RegistrationInfo", ENABLE_TEXT("Cannot get identification pointer: %x"),
     After::kStops},
    {"IRegistrationInfo::put_Author", ENABLE_TEXT("Cannot put identification info: %x"),
     After::kStops},
    {"IRegistrationInfo::put_Description", ENABLE_TEXT("Cannot put task description: %x"),
     After::kStops},
    {"ITaskDefinition::get_Triggers", ENABLE_TEXT("Cannot get trigger collection: %x"),
     After::kStops},
    {"ITriggerCollection::Create", ENABLE_TEXT("Cannot add logon trigger to the Task %x"),
     After::kStops},
    {"ITaskDefinition::get_Principal", ENABLE_TEXT("Cannot get principal pointer: %x"),
     After::kStops},
    {"IPrincipal::put_Id", ENABLE_TEXT("Cannot put the principal ID: %x"), After::kGoesOn},
    {"IPrincipal::put_LogonType", ENABLE_TEXT("Cannot put principal logon type: %x"),
     After::kGoesOn},
    {"IPrincipal::put_RunLevel", ENABLE_TEXT("Cannot put principal run level: %x"), After::kStops},
    {"ITaskDefinition::get_Settings", ENABLE_TEXT("Cannot get settings pointer: %x"),
     After::kStops},
    {"ITaskSettings::put_AllowHardTerminate", nullptr, After::kIgnored},
    {"ITaskSettings::put_DisallowStartIfOnBatteries", nullptr, After::kIgnored},
    {"ITaskSettings::put_StopIfGoingOnBatteries", nullptr, After::kIgnored},
    {"ITaskSettings::put_ExecutionTimeLimit", nullptr, After::kIgnored},
    {"ITaskSettings::put_MultipleInstances", nullptr, After::kIgnored},
    {"ITaskSettings::get_IdleSettings", ENABLE_TEXT("Cannot put setting info: %x"), After::kStops},
    {"IIdleSettings::put_StopOnIdleEnd", nullptr, After::kIgnored},
    {"ITaskDefinition::get_Actions", ENABLE_TEXT("Cannot get Task collection pointer: %x"),
     After::kStops},
    {"IActionCollection::Create", ENABLE_TEXT("Cannot create ActionCollection: %x"), After::kStops},
    {"IAction::QueryInterface(IExecAction)",
     ENABLE_TEXT("Cannot get IID_IExecAction Interface: %x"), After::kStops},
    {"IExecAction::put_Path", ENABLE_TEXT("Cannot set path of executable: %x"), After::kStops},
    {"IExecAction::put_Arguments", ENABLE_TEXT("Cannot set arguments of executable: %x"),
     After::kStops},
    {"ITaskFolder::RegisterTaskDefinition", ENABLE_TEXT("Error saving the Task : %x"),
     After::kStops},
};

// The parameter is an index rather than the row itself, because it both selects the row and
// numbers its failure.
class CreationStep : public LogonStartTest, public ::testing::WithParamInterface<int> {};

TEST_P(CreationStep, FailureEndsGoesOnOrIsIgnoredAsDesigned) {
  const StepCase& c = kSteps[GetParam()];
  SCOPED_TRACE(c.call);
  // Row 10, IPrincipal::put_RunLevel, gets 0x8004710A. A result or message carrying another row's
  // number would not match.
  const HRESULT failure = RowFailure(GetParam());
  taskstub::FailCall(c.call, failure);
  // An older task of that name: deleted first, and not restored when a later step fails. (With
  // the deletion failing, there is none: TASK_CREATE would rightly refuse to replace it.)
  const bool deletionFails = std::string(c.call) == "ITaskFolder::DeleteTask";
  if (!deletionFails) taskstub::PutTask(L"Orvane Volt Mira", taskstub::StoredTask());

  const int result = EnableLogonStartup(FullRequest());

  std::vector<Trace> expectedTraces;
  // For a null text the expected list stays empty, so a message for a silently ignored failure
  // makes the test fail.
  if (c.text) expectedTraces.push_back(TraceOf(c.text, failure));
  EXPECT_EQ(expectedTraces, Traces());
  ExpectAllReleased();
  // Clean-up does not depend on how the creation ended: COM is left once after a stop and once
  // after a success.
  EXPECT_EQ(1, Com().coUninitialize);
  if (c.after == After::kStops) {
    EXPECT_EQ(failure, result);
    // The failing call is recorded as the last one, so nothing was attempted after it,
    // registration included.
    EXPECT_EQ(c.call, taskstub::Calls().back()) << "the worker went on after the failure";
    // Every kStops row comes after the deletion in the call order, so the older task is already
    // gone when the step fails.
    EXPECT_FALSE(taskstub::HasTask(L"Orvane Volt Mira"));
  } else {
    // A tolerated failure must not leak into the result, even when a message was handed out for
    // it.
    EXPECT_EQ(0, result);
    ASSERT_EQ(1u, taskstub::Registrations().size());
    // The definition is accepted despite the failed step. For the deletion row this holds only
    // because no older task was stored.
    EXPECT_EQ(S_OK, taskstub::Registrations()[0].result);
    EXPECT_EQ(taskstub::Calls().back(), "ITaskFolder::RegisterTaskDefinition");
    EXPECT_TRUE(taskstub::HasTask(L"Orvane Volt Mira"));
  }
}

// The end of Range is exclusive and is computed from the array, so a row added to the table is
// tested without a change here.
INSTANTIATE_TEST_SUITE_P(Table, CreationStep,
                         ::testing::Range(0, static_cast<int>(sizeof(kSteps) / sizeof(kSteps[0]))));

TEST_F(LogonStartTest, CreationCallsComeInTheirOrder) {
  // The list below holds only for a full request. Without an author and a description the
  // registration information is not touched, and with a zero last field put_MultipleInstances is
  // not called.
  ASSERT_EQ(0, EnableLogonStartup(FullRequest()));
  EXPECT_EQ((std::vector<std::string>{"IClassFactory::CreateInstance",
                                      "ITaskService::Connect",
                                      "ITaskService::GetFolder",
                                      "ITaskFolder::DeleteTask",
                                      "ITaskService::NewTask",
                                      "ITaskDefinition::get_RegistrationInfo",
                                      "IRegistrationInfo::put_Author",
                                      "IRegistrationInfo::put_Description",
                                      "ITaskDefinition::get_Triggers",
                                      "ITriggerCollection::Create",
                                      "ITaskDefinition::get_Principal",
                                      "IPrincipal::put_Id",
                                      "IPrincipal::put_LogonType",
                                      "IPrincipal::put_RunLevel",
                                      "ITaskDefinition::get_Settings",
                                      "ITaskSettings::put_AllowHardTerminate",
                                      "ITaskSettings::put_DisallowStartIfOnBatteries",
                                      "ITaskSettings::put_StopIfGoingOnBatteries",
                                      "ITaskSettings::put_ExecutionTimeLimit",
                                      "ITaskSettings::put_MultipleInstances",
                                      "ITaskSettings::get_IdleSettings",
                                      "IIdleSettings::put_StopOnIdleEnd",
                                      "ITaskDefinition::get_Actions",
                                      "IActionCollection::Create",
                                      "IAction::QueryInterface(IExecAction)",
                                      "IExecAction::put_Path",
                                      "IExecAction::put_Arguments",
                                      "ITaskFolder::RegisterTaskDefinition"}),
            taskstub::Calls());
  // The deletion is tried even though this test stores no task, so the creation does not look for
  // an older task first. The flags argument of DeleteTask is reserved and has to be 0.
  EXPECT_EQ(std::vector<std::wstring>{L"Orvane Volt Mira"}, taskstub::DeleteTaskNames());
  EXPECT_EQ(std::vector<LONG>{0}, taskstub::DeleteTaskFlags());
  ExpectAllReleased();
}

// ---- The definition registered --------------------------------------------------------------

std::wstring AdministratorsName() {
  // The name of the Administrators group depends on the language of Windows, so it is looked up
  // from the well-known SID S-1-5-32-544 instead of being written into the expectations.
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                           0, 0, &sid);
  // Both buffers start zeroed, so a lookup that fails yields an empty name. The sizes are counted
  // in characters, not bytes.
  wchar_t name[256] = {}, domain[256] = {};
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use);
  // A SID from AllocateAndInitializeSid has to be released with FreeSid, and only after the lookup
  // has read it.
  FreeSid(sid);
  return name;
}

using Properties = std::map<std::string, std::wstring>;

// What every registration made by the creation holds, whatever the request.
Properties FixedProperties(const LogonStartRequest& r) {
  // Values are held as text so that numbers, strings and results fit in one map. Only the task
  // name and the program path come from the request. The group's name goes with the group logon
  // type, while the principal keeps its own interactive type. PT0S means no time limit, and the
  // empty arguments are set rather than left out.
  return Properties{
      {"register.path", r.taskName},
      {"register.flags", L"2"},    // TASK_CREATE
      {"register.user.vt", L"8"},  // VT_BSTR
      {"register.user", AdministratorsName()},
      {"register.password.vt", L"0"},  // VT_EMPTY
      {"register.logonType", L"4"},    // TASK_LOGON_GROUP
      {"register.sddl.vt", L"8"},
      {"register.sddl", L""},
      {"register.result", L"0x00000000"},
      {"trigger1.type", L"9"},  // TASK_TRIGGER_LOGON, nothing else set on it
      {"principal.id", L"Principal1"},
      {"principal.logonType", L"3"},  // TASK_LOGON_INTERACTIVE_TOKEN
      {"principal.runLevel", L"1"},   // TASK_RUNLEVEL_HIGHEST
      {"settings.allowHardTerminate", L"0"},
      {"settings.disallowStartIfOnBatteries", L"0"},
      {"settings.stopIfGoingOnBatteries", L"0"},
      {"settings.executionTimeLimit", L"PT0S"},
      {"idle.stopOnIdleEnd", L"0"},
      {"action1.type", L"0"},  // TASK_ACTION_EXEC
      {"action1.path", r.programPath},
      {"action1.arguments", L""},
  };
}

// A request together with the properties that depend on its optional fields.
struct DefinitionCase {
  const char* name;
  LogonStartRequest request;
  Properties extra;  // beyond the fixed ones; anything absent must not have been set
};

// The last request field acts as a yes/no: 1 and -5 both give instance policy 0, while 0 leaves
// the policy unset. A null author or description leaves out its own property, and the registration
// information is requested if at least one is given. The path with quotes, a switch and a trailing
// blank is expected back unchanged, with nothing moved into the arguments.
const DefinitionCase kDefinitions[] = {
    {"Everything",
     {L"Orvane Volt Mira", L"Orvanix Computer Inc.", L"Starts the tray", L"C:\\a b\\t.exe", 1},
     {{"registrationInfo", L"requested"},
      {"author", L"Orvanix Computer Inc."},
      {"description", L"Starts the tray"},
      {"settings.multipleInstances", L"0"}}},  // TASK_INSTANCES_PARALLEL
    {"NeitherAuthorNorDescriptionSerialInstances",
     {L"Task", nullptr, nullptr, L"x", 0},
     {}},  // registration information never requested; instance policy left alone
    {"AuthorOnlyAnyNonzeroFlag",
     {L"Task", L"Orvanix Computer Inc.", nullptr, L"\"C:\\p q\\r.exe\" /s ", -5},
     {{"registrationInfo", L"requested"},
      {"author", L"Orvanix Computer Inc."},
      {"settings.multipleInstances", L"0"}}},
    {"DescriptionOnly",
     {L"Task", nullptr, L"Only a description", L"y", 0},
     {{"registrationInfo", L"requested"}, {"description", L"Only a description"}}},
};

class RegisteredDefinition : public LogonStartTest,
                             public ::testing::WithParamInterface<DefinitionCase> {};

TEST_P(RegisteredDefinition, HoldsExactlyTheDesignedProperties) {
  const DefinitionCase& c = GetParam();
  ASSERT_EQ(0, EnableLogonStartup(c.request));
  std::vector<taskstub::Registration> registrations = taskstub::Registrations();
  ASSERT_EQ(1u, registrations.size());
  Properties expected = FixedProperties(c.request);
  // Inserting into a map does not overwrite existing keys, so a row can only add properties; a
  // fixed one repeated there would be ignored.
  expected.insert(c.extra.begin(), c.extra.end());
  // The maps are compared whole, so a property set without being expected fails the test just as a
  // missing or different one does.
  EXPECT_EQ(expected, taskstub::Describe(registrations[0]));
  EXPECT_EQ(std::vector<Trace>(), Traces());
  ExpectAllReleased();
}

INSTANTIATE_TEST_SUITE_P(Table, RegisteredDefinition, ::testing::ValuesIn(kDefinitions),
                         [](const ::testing::TestParamInfo<DefinitionCase>& info) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // in the table and free of blanks and punctuation.
                           return std::string(info.param.name);
                         });

TEST_F(LogonStartTest, ReplacesATaskOfTheSameName) {
  taskstub::StoredTask older;
  // The older task runs another program, as one left behind by an earlier installation would.
  older.definition.actions.push_back({TASK_ACTION_EXEC, {true, L"C:\\old.exe"}, {}});
  taskstub::PutTask(L"Orvane Volt Mira", older);
  EXPECT_EQ(0, EnableLogonStartup(FullRequest()));
  ASSERT_EQ(1u, taskstub::Registrations().size());
  // TASK_CREATE does not replace an existing task, so S_OK here shows that the older one was
  // deleted before the registration.
  EXPECT_EQ(S_OK, taskstub::Registrations()[0].result);
  EXPECT_TRUE(taskstub::HasTask(L"Orvane Volt Mira"));
}

// The Administrators group's name cannot be made to go missing on Wine, so the two calls that
// find it are made to fail: the registration is still attempted, with an empty name.
BOOL WINAPI FailingAllocateSid(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD,
                               DWORD, DWORD, DWORD, PSID* sid) {
  *sid = nullptr;
  // Follows the Windows convention of setting the error code before returning FALSE.
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}
// This has the signature of the ANSI function, LookupAccountSidA, which is the one being replaced.
// AdministratorsName uses the wide version and is not affected. The calling convention and
// parameters must match exactly, since callers reach it through the import table.
BOOL WINAPI FailingLookup(LPCSTR, PSID, LPSTR, LPDWORD, LPSTR, LPDWORD, PSID_NAME_USE) {
  SetLastError(ERROR_NONE_MAPPED);
  return FALSE;
}

TEST_F(LogonStartTest, RegistersWithAnEmptyUserWhenTheGroupNameIsNotFound) {
  const struct {
    const char* function;
    void* replacement;
  } cases[] = {{"AllocateAndInitializeSid", reinterpret_cast<void*>(&FailingAllocateSid)},
               {"LookupAccountSidA", reinterpret_cast<void*>(&FailingLookup)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    taskstub::Reset();
    // The hook lives for one pass of the loop, so the second row runs with
    // AllocateAndInitializeSid working again and fails at the lookup alone.
    tw_test::ScopedImportHook hook("ADVAPI32.dll", c.function, c.replacement);
    // If the import were not found, the real function would run and the row would test nothing, so
    // the test stops here.
    ASSERT_TRUE(hook.installed());
    EXPECT_EQ(0, EnableLogonStartup(FullRequest()));
    std::vector<taskstub::Registration> registrations = taskstub::Registrations();
    ASSERT_EQ(1u, registrations.size());
    // The user is still passed as a string, an empty one, and not as an empty VARIANT.
    EXPECT_EQ(VT_BSTR, registrations[0].userType);
    EXPECT_EQ(L"", registrations[0].user);
    ExpectAllReleased();
  }
}

// A string that cannot be made a BSTR fails its step with E_OUTOFMEMORY (memory cannot be made
// to run out on demand, so SysAllocString is refused for one occurrence of one text). The
// registration's own three strings (the task name, made a second time after the deletion; the
// group name; the empty descriptor, made after the empty arguments) fail it before it is asked.
TEST_F(LogonStartTest, AStringThatCannotBeMadeFailsItsStep) {
  // The table below keeps bare pointers into the request and the group name, so both are held in
  // locals that outlive the loop.
  const LogonStartRequest request = FullRequest();
  const std::wstring group = AdministratorsName();
  // An empty group name would be the same text as the arguments and the descriptor, and refusing
  // its first occurrence would then hit the arguments step instead.
  ASSERT_NE(L"", group);
  // The occurrence counts the strings made from equal text. For the empty text, 1 is the arguments
  // and 2 the descriptor; for the task name, 1 is the deletion and 2 the registration. If the
  // creation made one more string of such a text, or made them in another order, these numbers
  // would have to change.
  const struct {
    const char* name;
    const wchar_t* refused;
    int occurrence;
    const wchar_t* text;
  } cases[] = {
      {"author", request.author, 1, ENABLE_TEXT("Cannot put identification info: %x")},
      {"description", request.description, 1, ENABLE_TEXT("Cannot put task description: %x")},
      {"program path", request.programPath, 1, ENABLE_TEXT("Cannot set path of executable: %x")},
      {"arguments", L"", 1, ENABLE_TEXT("Cannot set arguments of executable: %x")},
      {"registration's task name", request.taskName, 2, ENABLE_TEXT("Error saving the Task : %x")},
      {"registration's user", group.c_str(), 1, ENABLE_TEXT("Error saving the Task : %x")},
      {"registration's sddl", L"", 2, ENABLE_TEXT("Error saving the Task : %x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    taskstub::Reset();
    ClearTraces();
    RefuseString(c.refused, c.occurrence);
    EXPECT_EQ(E_OUTOFMEMORY, EnableLogonStartup(request));
    // The refusal is lifted right after the call, so it cannot reach strings made by the checks or
    // by the next row.
    RefuseString(nullptr, 0);
    EXPECT_EQ(std::vector<Trace>{TraceOf(c.text, E_OUTOFMEMORY)}, Traces());
    // The last three rows carry the text of a failed registration, yet the service must not have
    // seen one.
    EXPECT_EQ(0u, taskstub::Registrations().size());
    ExpectAllReleased();
  }
}

// A broken service may report success and hand out nothing. Each step that needs the object it
// asked for fails then, with E_POINTER and its own text (the definition's creation has none),
// instead of going on with nothing, or reporting success for work never done.
TEST_F(LogonStartTest, AStepThatSucceedsWithoutItsObjectFails) {
  const struct {
    const char* call;
    const wchar_t* text;
  } cases[] = {
      {"ITaskService::NewTask", nullptr},
      {"ITaskDefinition::get_RegistrationInfo",
       ENABLE_TEXT("Cannot get identification pointer: %x")},
      {"ITaskDefinition::get_Triggers", ENABLE_TEXT("Cannot get trigger collection: %x")},
      {"ITaskDefinition::get_Principal", ENABLE_TEXT("Cannot get principal pointer: %x")},
      {"ITaskDefinition::get_Settings", ENABLE_TEXT("Cannot get settings pointer: %x")},
      {"ITaskDefinition::get_Actions", ENABLE_TEXT("Cannot get Task collection pointer: %x")},
      {"IActionCollection::Create", ENABLE_TEXT("Cannot create ActionCollection: %x")},
      {"IAction::QueryInterface(IExecAction)",
       ENABLE_TEXT("Cannot get IID_IExecAction Interface: %x")},
  };
  // Each row needs fresh call, message and COM records, because the checks below look at the last
  // call and at exact counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    taskstub::Reset();
    ClearTraces();
    ClearCom();
    taskstub::AnswerWithoutObject(c.call);
    EXPECT_EQ(E_POINTER, EnableLogonStartup(FullRequest()));
    std::vector<Trace> expected;
    // NewTask has no text, so for that row the returned E_POINTER is the only sign of the failure.
    if (c.text) expected.push_back(TraceOf(c.text, E_POINTER));
    EXPECT_EQ(expected, Traces());
    EXPECT_EQ(c.call, taskstub::Calls().back()) << "the worker went on with nothing";
    // A registration here would mean that an incomplete definition had been saved.
    EXPECT_EQ(0u, taskstub::Registrations().size());
    EXPECT_EQ(1, Com().coUninitialize);
    ExpectAllReleased();
  }
}

}  // namespace
}  // namespace logonstart_test
