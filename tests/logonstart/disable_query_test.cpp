// Removal and query of the logon task against the stand-in: exact names, a missing task, and
// which tasks the query counts as active at logon.
#include "tests/logonstart/fixture.h"

namespace logonstart_test {
namespace {

using Removal = LogonStartTest;

// The two names share their letters but differ in spacing and prefix, so a lookup by part of the
// name would delete the stored task on the first call and fail the check that follows it.
TEST_F(Removal, DeletesOnlyTheTaskOfExactlyThatName) {
  taskstub::PutTask(L"Orvane Volt Mira", taskstub::StoredTask());
  EXPECT_EQ(0, DisableLogonStartup(L"VoltMira"));  // missing: no error
  EXPECT_TRUE(taskstub::HasTask(L"Orvane Volt Mira"));
  EXPECT_EQ(0, DisableLogonStartup(L"Orvane Volt Mira"));
  EXPECT_FALSE(taskstub::HasTask(L"Orvane Volt Mira"));
  // Both names appear, in call order: the removal asks the service to delete even a missing task
  // and turns that answer into 0, with no lookup beforehand.
  EXPECT_EQ((std::vector<std::wstring>{L"VoltMira", L"Orvane Volt Mira"}),
            taskstub::DeleteTaskNames());
  EXPECT_EQ((std::vector<LONG>{0, 0}), taskstub::DeleteTaskFlags());
  EXPECT_EQ(std::vector<Trace>(), Traces());
  // One for each of the two removals, so the missing task's path also leaves COM balanced.
  EXPECT_EQ(2, Com().coUninitialize);
  ExpectAllReleased();
}

TEST_F(Removal, AFailedDeletionIsNoFailure) {
  taskstub::PutTask(L"VoltMira", taskstub::StoredTask());
  // The refusal comes from the deletion itself, after the folder was obtained; the caller still
  // gets 0 and no trace is written.
  taskstub::FailCall("ITaskFolder::DeleteTask", E_ACCESSDENIED);
  EXPECT_EQ(0, DisableLogonStartup(L"VoltMira"));
  EXPECT_EQ(std::vector<Trace>(), Traces());
  ExpectAllReleased();
}

// A name that cannot be made a BSTR (SysAllocString refused, as memory cannot be made to run
// out on demand): nothing can be asked of the service, so the removal fails with E_OUTOFMEMORY
// instead of reporting a deletion it never asked for, and the query answers 0.
TEST_F(Removal, ANameThatCannotBeMadeIsAFailure) {
  taskstub::PutTask(L"VoltMira", taskstub::StoredTask());
  // The removal passes the bare name to the service, while the query passes a path with a leading
  // backslash, so each call needs its own string refused.
  RefuseString(L"VoltMira", 0);
  EXPECT_EQ(E_OUTOFMEMORY, DisableLogonStartup(L"VoltMira"));
  RefuseString(L"\\VoltMira", 0);
  EXPECT_EQ(0, IsLogonStartupEnabled(L"VoltMira"));
  RefuseString(nullptr, 0);
  // Both lists stay empty because each operation stops at the string it could not make, before its
  // service call.
  EXPECT_EQ(std::vector<std::wstring>(), taskstub::DeleteTaskNames());
  EXPECT_EQ(std::vector<std::wstring>(), taskstub::GetTaskPaths());
  EXPECT_TRUE(taskstub::HasTask(L"VoltMira"));
  EXPECT_EQ(std::vector<Trace>(), Traces());
  ExpectAllReleased();
}

// ---- The query ---------------------------------------------------------------------------

taskstub::StoredTask TaskWith(bool enabled, std::vector<taskstub::TriggerModel> triggers) {
  // The order of the triggers is kept, and it matters: the query judges a task by its first
  // trigger.
  taskstub::StoredTask task;
  task.enabled = enabled;
  task.definition.triggers = triggers;
  return task;
}

struct QueryCase {
  const char* name;
  // When false, no task is stored under the queried name and the task field goes unused.
  bool present;
  taskstub::StoredTask task;
  int expected;
};

const taskstub::TriggerModel kLogon{TASK_TRIGGER_LOGON, true};
const taskstub::TriggerModel kLogonDisabled{TASK_TRIGGER_LOGON, false};
const taskstub::TriggerModel kBoot{TASK_TRIGGER_BOOT, true};

// The two rows with a usable logon trigger in second place expect 0: a disabled or boot trigger in
// front decides the answer. The last row reverses the boot pair, {kLogon, kBoot}, and gives 1.
const QueryCase kQueries[] = {
    {"Missing", false, {}, 0},
    {"DisabledTask", true, TaskWith(false, {kLogon}), 0},
    {"FirstTriggerDisabled", true, TaskWith(true, {kLogonDisabled, kLogon}), 0},
    {"FirstTriggerOfAnotherType", true, TaskWith(true, {kBoot, kLogon}), 0},
    {"NoTrigger", true, TaskWith(true, {}), 0},
    {"EnabledLogonTriggerFirst", true, TaskWith(true, {kLogon, kBoot}), 1},
};

class Query : public LogonStartTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(Query, AnswersFromTheTaskAndItsFirstTrigger) {
  const QueryCase& c = GetParam();
  if (c.present) taskstub::PutTask(L"Orvane Volt Mira", c.task);
  // A decoy that would itself count as active: in the Missing case, an answer taken from the wrong
  // task would be 1 instead of 0.
  taskstub::PutTask(L"Other", TaskWith(true, {kLogon}));
  EXPECT_EQ(c.expected, IsLogonStartupEnabled(L"Orvane Volt Mira"));
  // A single lookup by the full path in the root folder, even when the task is missing.
  EXPECT_EQ(std::vector<std::wstring>{L"\\Orvane Volt Mira"}, taskstub::GetTaskPaths());
  EXPECT_EQ(std::vector<Trace>(), Traces());
  EXPECT_EQ(1, Com().coUninitialize);
  ExpectAllReleased();
}

INSTANTIATE_TEST_SUITE_P(Table, Query, ::testing::ValuesIn(kQueries),
                         [](const ::testing::TestParamInfo<QueryCase>& info) {
                           // GoogleTest builds the test's name from this, so row names must be
                           // unique and hold no spaces or punctuation.
                           return std::string(info.param.name);
                         });

using QueryOf = LogonStartTest;

// Ties the operations together: what the creation registers must meet the query's own conditions,
// an enabled task whose first trigger is an enabled logon trigger, and the removal must undo it.
TEST_F(QueryOf, TheTaskBuiltByEnableIsActive) {
  ASSERT_EQ(0, EnableLogonStartup(FullRequest()));
  EXPECT_EQ(1, IsLogonStartupEnabled(FullRequest().taskName));
  EXPECT_EQ(0, DisableLogonStartup(FullRequest().taskName));
  EXPECT_EQ(0, IsLogonStartupEnabled(FullRequest().taskName));
  ExpectAllReleased();
}

TEST_F(QueryOf, FailuresAfterTheFolderAnswerZeroSilently) {
  // The stored task would be answered with 1 if nothing failed, so each 0 below results from the
  // one call made to fail.
  const char* calls[] = {"ITaskFolder::GetTask",
                         "IRegisteredTask::get_Enabled",
                         "IRegisteredTask::get_Definition",
                         "ITaskDefinition::get_Triggers",
                         "ITriggerCollection::get_Item",
                         "ITrigger::get_Enabled",
                         "ITrigger::get_Type"};
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    // Drops the failure set by the previous pass, so that one call fails at a time.
    taskstub::Reset();
    taskstub::PutTask(L"Orvane Volt Mira", TaskWith(true, {kLogon}));
    taskstub::FailCall(call, E_FAIL);
    EXPECT_EQ(0, IsLogonStartupEnabled(L"Orvane Volt Mira"));
    EXPECT_EQ(std::vector<Trace>(), Traces());
    ExpectAllReleased();
  }
}

// A definition or trigger list that "succeeds" without its object: the query answers 0 and
// asks nothing further of what it was not given.
TEST_F(QueryOf, AStepThatSucceedsWithoutItsObjectAnswersZero) {
  for (const char* call : {"IRegisteredTask::get_Definition", "ITaskDefinition::get_Triggers"}) {
    SCOPED_TRACE(call);
    taskstub::Reset();
    // The COM counts add up over calls; without this the second pass would find 2
    // uninitialisations instead of 1.
    ClearCom();
    taskstub::PutTask(L"Orvane Volt Mira", TaskWith(true, {kLogon}));
    taskstub::AnswerWithoutObject(call);
    EXPECT_EQ(0, IsLogonStartupEnabled(L"Orvane Volt Mira"));
    // The last call recorded must be the one that gave no object, which shows that no later step
    // was tried.
    EXPECT_EQ(call, taskstub::Calls().back()) << "the worker went on with nothing";
    EXPECT_EQ(std::vector<Trace>(), Traces());
    EXPECT_EQ(1, Com().coUninitialize);
    ExpectAllReleased();
  }
}

TEST_F(QueryOf, ALongNameIsNeverCut) {
  // 604 characters in all, well beyond MAX_PATH (260); the distinct ending makes a cut name differ
  // from the stored one.
  std::wstring name(600, L'n');
  name += L" end";
  taskstub::PutTask(name, TaskWith(true, {kLogon}));
  EXPECT_EQ(1, IsLogonStartupEnabled(name.c_str()));
  EXPECT_EQ(std::vector<std::wstring>{L"\\" + name}, taskstub::GetTaskPaths());
}

}  // namespace
}  // namespace logonstart_test
