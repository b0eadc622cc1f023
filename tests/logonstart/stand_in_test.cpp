// The stand-in's own guards, on which the other tests' "everything released, nothing unexpected"
// rests: a call on an object after its last Release is refused and logged, and so is a
// QueryInterface for an interface the object does not have.
#include "tests/logonstart/fixture.h"

namespace logonstart_test {
namespace {

std::string GuidText(REFIID iid) {
  wchar_t text[40] = {};
  StringFromGUID2(iid, text, 40);
  std::wstring wide(text);
  return std::string(wide.begin(), wide.end());
}

TEST(StandIn, RefusesAndLogsCallsOnReleasedObjectsAndUnexpectedInterfaces) {
  taskstub::Reset();
  ITaskService* service = nullptr;
  ASSERT_EQ(S_OK, taskstub::ClassFactory()->CreateInstance(nullptr, __uuidof(ITaskService),
                                                           reinterpret_cast<void**>(&service)));
  ITrigger* trigger = reinterpret_cast<ITrigger*>(1);
  EXPECT_EQ(E_NOINTERFACE,
            service->QueryInterface(__uuidof(ITrigger), reinterpret_cast<void**>(&trigger)));
  EXPECT_EQ(nullptr, trigger);
  EXPECT_EQ(0u, service->Release());
  VARIANT none;
  VariantInit(&none);
  EXPECT_EQ(RPC_E_DISCONNECTED, service->Connect(none, none, none, none));
  IUnknown* unknown = nullptr;
  EXPECT_EQ(RPC_E_DISCONNECTED,
            service->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  EXPECT_EQ((std::vector<std::string>{
                "QueryInterface(" + GuidText(__uuidof(ITrigger)) + ") on TaskService",
                "ITaskService::Connect after the last Release of TaskService",
                "TaskService::QueryInterface after the last Release of TaskService"}),
            taskstub::UnexpectedCalls());
  EXPECT_EQ(0, taskstub::OverReleases());
  EXPECT_EQ("", taskstub::LiveObjects());
  taskstub::Reset();
}

}  // namespace
}  // namespace logonstart_test
