// The pending driver-removal gate: real class keys (in a scratch HKLM) and a real service in the
// prefix's service manager. Wine opens every service that exists, so the row "the service
// exists but cannot be opened" is produced by intercepting OpenServiceW in this program. The
// same interceptions record the rights the gate asks for: here a narrower request opens the
// keys, the manager and the service just as well, so only the recorded requests show it.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "setup/driver_gate.h"
#include "tests/support/import_hook.h"
#include "tests/support/machine.h"

namespace {

const std::wstring kWpd =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{eec5ad98-8080-425f-922a-dabf3de3f69a}";
const std::wstring kUsb =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}";

std::wstring Hex(DWORD value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%lX", static_cast<unsigned long>(value));
  return text;
}

// Every request the gate makes of the registry and the service manager, in order: what it opened
// and with which access, as "<call> <what> <access>".
std::vector<std::wstring> g_requests;

// Records the gate's key opens and calls through.
struct RegSpy {
  static tw_test::ScopedImportHook* hook;
  static LSTATUS WINAPI Open(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY out) {
    g_requests.push_back(L"RegOpenKeyExW " +
                         std::wstring(root == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"?\\") +
                         (path ? path : L"(null)") + L" " + Hex(access));
    return hook->original<decltype(&RegOpenKeyExW)>()(root, path, options, access, out);
  }
};
tw_test::ScopedImportHook* RegSpy::hook;

// Counts what the gate asks of the service manager, calling through to the real one unless a
// failure is requested.
struct ScmSpy {
  static int managerOpens, serviceOpens, closes;
  static SC_HANDLE openedManager;
  static bool failManager;
  static DWORD failServiceWith;  // 0: call through
  static tw_test::ScopedImportHook* openManagerHook;
  static tw_test::ScopedImportHook* openServiceHook;
  static tw_test::ScopedImportHook* closeHook;
  static std::vector<SC_HANDLE> closed;

  static SC_HANDLE WINAPI OpenManager(LPCWSTR machine, LPCWSTR db, DWORD access) {
    ++managerOpens;
    // The local machine's active database: no machine name, and no database name or the
    // active one's.
    const bool active = db == nullptr || std::wcscmp(db, SERVICES_ACTIVE_DATABASEW) == 0;
    g_requests.push_back(L"OpenSCManagerW " + std::wstring(machine ? machine : L"local") + L" " +
                         (active ? L"active" : db) + L" " + Hex(access));
    if (failManager) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    openedManager = openManagerHook->original<decltype(&OpenSCManagerW)>()(machine, db, access);
    return openedManager;
  }
  static SC_HANDLE WINAPI OpenService(SC_HANDLE manager, LPCWSTR name, DWORD access) {
    ++serviceOpens;
    g_requests.push_back(L"OpenServiceW " + std::wstring(name ? name : L"(null)") + L" " +
                         Hex(access));
    if (failServiceWith != 0) {
      SetLastError(failServiceWith);
      return nullptr;
    }
    return openServiceHook->original<decltype(&OpenServiceW)>()(manager, name, access);
  }
  static BOOL WINAPI Close(SC_HANDLE handle) {
    ++closes;
    closed.push_back(handle);
    return closeHook->original<decltype(&CloseServiceHandle)>()(handle);
  }
};
int ScmSpy::managerOpens, ScmSpy::serviceOpens, ScmSpy::closes;
SC_HANDLE ScmSpy::openedManager;
bool ScmSpy::failManager;
DWORD ScmSpy::failServiceWith;
tw_test::ScopedImportHook* ScmSpy::openManagerHook;
tw_test::ScopedImportHook* ScmSpy::openServiceHook;
tw_test::ScopedImportHook* ScmSpy::closeHook;
std::vector<SC_HANDLE> ScmSpy::closed;

void DeleteFerrolynService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  SC_HANDLE service = OpenServiceW(manager, L"Ferrolyn", DELETE);
  if (service != nullptr) {
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

bool CreateFerrolynService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = CreateServiceW(
      manager, L"Ferrolyn", L"Ferrolyn", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
      SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, L"C:\\windows\\system32\\drivers\\ferrolyn.sys",
      nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

enum class Filters {
  NoKeys,
  None,
  WpdFirst,
  UsbFirst,
  UsbSuffix,
  LowerCase,
  SecondName,
  PlainString,
  TooLarge,
  FillsBuffer
};
enum class Service { Missing, Present, OpenFailsOther, ManagerFails };

struct GateCase {
  const char* name;
  Filters filters;
  Service service;
  BOOL listed;
  BOOL pending;
  int managerOpens;  // how often the service manager was asked for
};

// Rows whose filter entry is found in the first class key (the portable-device class): the
// search ends there.
bool FoundInFirstKey(Filters filters) {
  return filters == Filters::WpdFirst || filters == Filters::FillsBuffer;
}

class DriverGate : public ::testing::TestWithParam<GateCase> {
 protected:
  DriverGate() : override_(L"driver_gate") {}
  void SetUp() override {
    DeleteFerrolynService();
    ScmSpy::managerOpens = ScmSpy::serviceOpens = ScmSpy::closes = 0;
    ScmSpy::openedManager = nullptr;
    ScmSpy::closed.clear();
    ScmSpy::failManager = GetParam().service == Service::ManagerFails;
    ScmSpy::failServiceWith =
        GetParam().service == Service::OpenFailsOther ? ERROR_SERVICE_MARKED_FOR_DELETE : 0;
  }
  void TearDown() override { DeleteFerrolynService(); }

  void WriteFilters(Filters filters) {
    using tw_test::SetRegMultiString;
    switch (filters) {
      case Filters::NoKeys:
        // Neither class key exists (the scratch machine key starts empty).
        break;
      case Filters::None:
        // The class keys exist, with other filters only.
        SetRegMultiString(HKEY_LOCAL_MACHINE, kWpd, L"LowerFilters", {L"WpdFilter"});
        SetRegMultiString(HKEY_LOCAL_MACHINE, kUsb, L"LowerFilters", {L"usbfilter"});
        break;
      case Filters::WpdFirst:
        SetRegMultiString(HKEY_LOCAL_MACHINE, kWpd, L"LowerFilters", {L"Ferrolyn", L"other"});
        break;
      case Filters::UsbFirst:
        SetRegMultiString(HKEY_LOCAL_MACHINE, kUsb, L"LowerFilters", {L"Ferrolyn"});
        break;
      case Filters::UsbSuffix:
        SetRegMultiString(HKEY_LOCAL_MACHINE, kUsb, L"LowerFilters", {L"Ferrolyn64"});
        break;
      case Filters::LowerCase:
        SetRegMultiString(HKEY_LOCAL_MACHINE, kWpd, L"LowerFilters", {L"ferrolyn"});
        break;
      case Filters::SecondName:
        SetRegMultiString(HKEY_LOCAL_MACHINE, kWpd, L"LowerFilters", {L"other", L"Ferrolyn"});
        SetRegMultiString(HKEY_LOCAL_MACHINE, kUsb, L"LowerFilters", {L"x", L"Ferrolyn"});
        break;
      case Filters::PlainString:
        tw_test::SetRegString(HKEY_LOCAL_MACHINE, kUsb, L"LowerFilters", L"Ferrolyn");
        break;
      case Filters::TooLarge: {
        std::wstring big = L"Ferrolyn" + std::wstring(300, L'x');
        SetRegMultiString(HKEY_LOCAL_MACHINE, kWpd, L"LowerFilters", {big});
        break;
      }
      case Filters::FillsBuffer: {
        // 259 characters, the last eight the name, and the terminator: exactly the 520 bytes.
        std::wstring full = std::wstring(251, L'x') + L"Ferrolyn";
        tw_test::SetRegBinary(HKEY_LOCAL_MACHINE, kWpd, L"LowerFilters", REG_SZ, full.c_str(), 520);
        break;
      }
    }
  }

  tw_test::ScopedMachineKeyOverride override_;
};

TEST_P(DriverGate, DecisionTable) {
  const GateCase& c = GetParam();
  WriteFilters(c.filters);
  if (c.filters == Filters::NoKeys) {
    ASSERT_FALSE(tw_test::RegKeyExists(HKEY_LOCAL_MACHINE, kWpd));
    ASSERT_FALSE(tw_test::RegKeyExists(HKEY_LOCAL_MACHINE, kUsb));
  }
  if (c.service == Service::Present || c.service == Service::OpenFailsOther) {
    ASSERT_TRUE(CreateFerrolynService());
  }
  tw_test::ScopedImportHook openManager("ADVAPI32.dll", "OpenSCManagerW",
                                        reinterpret_cast<void*>(&ScmSpy::OpenManager));
  tw_test::ScopedImportHook openService("ADVAPI32.dll", "OpenServiceW",
                                        reinterpret_cast<void*>(&ScmSpy::OpenService));
  tw_test::ScopedImportHook close("ADVAPI32.dll", "CloseServiceHandle",
                                  reinterpret_cast<void*>(&ScmSpy::Close));
  tw_test::ScopedImportHook openKey("ADVAPI32.dll", "RegOpenKeyExW",
                                    reinterpret_cast<void*>(&RegSpy::Open));
  ASSERT_TRUE(openManager.installed() && openService.installed() && close.installed() &&
              openKey.installed());
  ScmSpy::openManagerHook = &openManager;
  ScmSpy::openServiceHook = &openService;
  ScmSpy::closeHook = &close;
  RegSpy::hook = &openKey;

  EXPECT_EQ(c.listed, IsFilterDriverListed());
  g_requests.clear();
  EXPECT_EQ(c.pending, IsDriverRemovalPending());
  EXPECT_EQ(c.managerOpens, ScmSpy::managerOpens);

  // What was opened, in order, and with which rights: each class key with all access (0xF003F)
  // until the filter is found, then the local active service database with all access
  // (0xF003F), then the service with all access (0xF01FF).
  std::vector<std::wstring> expected = {L"RegOpenKeyExW HKLM\\" + kWpd + L" 0xF003F"};
  if (!FoundInFirstKey(c.filters)) expected.push_back(L"RegOpenKeyExW HKLM\\" + kUsb + L" 0xF003F");
  if (!c.listed) expected.push_back(L"OpenSCManagerW local active 0xF003F");
  if (!c.listed && c.service != Service::ManagerFails)
    expected.push_back(L"OpenServiceW Ferrolyn 0xF01FF");
  EXPECT_EQ(expected, g_requests);
  // Every handle the gate opened is closed, on every path (the manager included).
  if (ScmSpy::openedManager != nullptr) {
    int managerCloses = 0;
    for (SC_HANDLE h : ScmSpy::closed) managerCloses += (h == ScmSpy::openedManager);
    EXPECT_EQ(1, managerCloses);
  }
  const int serviceHandles = c.service == Service::Present ? 1 : 0;
  EXPECT_EQ((ScmSpy::openedManager ? 1 : 0) + serviceHandles, ScmSpy::closes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverGate,
    ::testing::Values(
        GateCase{"listed_wpd_not_asked", Filters::WpdFirst, Service::OpenFailsOther, TRUE, FALSE,
                 0},
        GateCase{"listed_usb", Filters::UsbFirst, Service::Missing, TRUE, FALSE, 0},
        GateCase{"name_with_suffix_counts", Filters::UsbSuffix, Service::OpenFailsOther, TRUE,
                 FALSE, 0},
        GateCase{"plain_string_value", Filters::PlainString, Service::OpenFailsOther, TRUE, FALSE,
                 0},
        GateCase{"fills_buffer_exactly", Filters::FillsBuffer, Service::OpenFailsOther, TRUE, FALSE,
                 0},
        GateCase{"clean_machine", Filters::None, Service::Missing, FALSE, FALSE, 1},
        GateCase{"no_class_keys", Filters::NoKeys, Service::Missing, FALSE, FALSE, 1},
        GateCase{"no_class_keys_service_fails", Filters::NoKeys, Service::OpenFailsOther, FALSE,
                 TRUE, 1},
        GateCase{"other_case_not_found", Filters::LowerCase, Service::Missing, FALSE, FALSE, 1},
        GateCase{"second_name_not_found", Filters::SecondName, Service::OpenFailsOther, FALSE, TRUE,
                 1},
        GateCase{"value_too_large", Filters::TooLarge, Service::OpenFailsOther, FALSE, TRUE, 1},
        GateCase{"service_opens", Filters::None, Service::Present, FALSE, FALSE, 1},
        GateCase{"service_open_fails_other", Filters::None, Service::OpenFailsOther, FALSE, TRUE,
                 1},
        GateCase{"manager_fails", Filters::None, Service::ManagerFails, FALSE, FALSE, 1}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

}  // namespace
