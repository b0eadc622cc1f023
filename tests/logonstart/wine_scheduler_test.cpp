// LogonStart against Wine's own Task Scheduler, for what it can do: remove tasks (present or
// not) and look one up. Tasks are made with schtasks.exe and are files in the tasks folder of
// the native system folder, which the service writes (a 32-bit test reaches it through
// Sysnative). Wine cannot create logon triggers, so its answer to the creation
// is a real failure of that step, which is checked too.
#include <gtest/gtest.h>

#include "logonstart/logon_start.h"
#include "logonstart/logon_start_internal.h"
#include "tests/support/machine.h"

namespace {

const char kTaskXml[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
    "  <RegistrationInfo><Author>tw_test</Author></RegistrationInfo>\r\n"
    "  <Triggers><TimeTrigger><StartBoundary>2030-01-01T00:00:00</StartBoundary>"
    "<Enabled>true</Enabled></TimeTrigger></Triggers>\r\n"
    "  <Settings><Enabled>true</Enabled></Settings>\r\n"
    "  <Actions><Exec><Command>C:\\windows\\system32\\cmd.exe</Command></Exec></Actions>\r\n"
    "</Task>\r\n";

std::wstring TaskFile(const std::wstring& name) {
  return tw_test::NativeSystemFolder() + L"\\tasks\\" + name;
}

DWORD RunHidden(const std::wstring& commandLine) {
  return static_cast<DWORD>(tw_test::RunToEnd(commandLine, 60000, CREATE_NO_WINDOW));
}

// Makes the task name in the root folder with schtasks.
bool CreateTaskWithSchtasks(const std::wstring& name) {
  const std::wstring folder = tw_test::ScratchFolder(L"wine_tasks");
  const std::wstring xml = folder + L"\\task.xml";
  tw_test::WriteTextFile(xml, kTaskXml);
  RunHidden(L"schtasks.exe /create /xml \"" + xml + L"\" /tn \"" + name + L"\"");
  return tw_test::FileExists(TaskFile(name));
}

class WineScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"Orvane Volt Mira", L"VoltMira", L"tw_test query"})
      DeleteFileW(TaskFile(name).c_str());
  }
  void TearDown() override { SetUp(); }
};

TEST_F(WineScheduler, RemovingAMissingTaskReturnsZero) {
  ASSERT_FALSE(tw_test::FileExists(TaskFile(L"VoltMira")));
  EXPECT_EQ(0, DisableLogonStartup(L"VoltMira"));
}

TEST_F(WineScheduler, RemovesATaskByExactlyItsName) {
  ASSERT_TRUE(CreateTaskWithSchtasks(L"Orvane Volt Mira"));
  EXPECT_EQ(0, DisableLogonStartup(L"VoltMira"));
  EXPECT_TRUE(tw_test::FileExists(TaskFile(L"Orvane Volt Mira")));
  EXPECT_EQ(0, DisableLogonStartup(L"Orvane Volt Mira"));
  EXPECT_FALSE(tw_test::FileExists(TaskFile(L"Orvane Volt Mira")));
  EXPECT_EQ(nullptr, LogonStartCurrentState().busyThread);
}

TEST_F(WineScheduler, TheQueryAnswersZeroForAMissingTask) {
  EXPECT_EQ(0, IsLogonStartupEnabled(L"tw_test query"));
}

// Wine answers the logon trigger with E_NOTIMPL: a real failure of that step. The older task of
// the name has gone by then (deleted first) and is not restored.
std::vector<std::wstring> g_traces;
void Collect(const wchar_t* text, va_list) { g_traces.push_back(text); }

TEST_F(WineScheduler, CreationFailsAtTheLogonTriggerAfterRemovingTheOlderTask) {
  ASSERT_TRUE(CreateTaskWithSchtasks(L"Orvane Volt Mira"));
  g_traces.clear();
  SetLogonStartTraceSink(&Collect);
  LogonStartRequest request = {L"Orvane Volt Mira", L"Orvanix Computer Inc.", nullptr,
                               L"C:\\windows\\system32\\cmd.exe", 1};
  EXPECT_EQ(E_NOTIMPL, EnableLogonStartup(request));
  SetLogonStartTraceSink(nullptr);
  EXPECT_EQ(
      std::vector<std::wstring>{
          L"<LogonStart> EnableLogonStartup - Cannot add logon trigger to the Task %x"},
      g_traces);
  EXPECT_FALSE(tw_test::FileExists(TaskFile(L"Orvane Volt Mira")));
}

}  // namespace
