// Setup's application object in this test program (the program's own object, linked here): what
// InitInstance does before any other work, and the trace operation every step writes through.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "setup/tarnwick_app.h"
#include "tests/support/import_hook.h"
#include "tests/support/machine.h"
#include "tests/support/traced_process.h"
#include "util/base/debug_trace.h"

extern CTarnwickApp theApp;

namespace {

const std::wstring kTag = L"<VoltMira><Tarnwick> ";

// --- The DLL search restriction --------------------------------------------------------------

// What InitInstance did, in order: the two search-restricting calls, each trace, the opening of
// the package. The restricting functions are looked up at run time, so they are replaced by
// answering this program's GetProcAddress import for their names (Wine's would change this test
// program's own search, and cannot be made to fail or be missing).
std::vector<std::wstring> g_events;
bool g_setDefaultPresent, g_setDefaultSucceeds, g_setDirectoryPresent;

BOOL WINAPI FakeSetDefaultDllDirectories(DWORD flags) {
  wchar_t text[64];
  wsprintfW(text, L"SetDefaultDllDirectories 0x%X", flags);
  g_events.push_back(text);
  return g_setDefaultSucceeds;
}
BOOL WINAPI FakeSetDllDirectoryW(LPCWSTR folder) {
  g_events.push_back(folder == nullptr ? L"SetDllDirectoryW null"
                                       : L"SetDllDirectoryW \"" + std::wstring(folder) + L"\"");
  return TRUE;
}
decltype(&GetProcAddress) g_realLookUp;  // taken before this program's import is swapped
FARPROC WINAPI LookUp(HMODULE module, LPCSTR name) {
  if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
      module == GetModuleHandleW(L"kernel32.dll")) {
    if (lstrcmpA(name, "SetDefaultDllDirectories") == 0)
      return g_setDefaultPresent ? reinterpret_cast<FARPROC>(&FakeSetDefaultDllDirectories)
                                 : nullptr;
    if (lstrcmpA(name, "SetDllDirectoryW") == 0)
      return g_setDirectoryPresent ? reinterpret_cast<FARPROC>(&FakeSetDllDirectoryW) : nullptr;
  }
  return g_realLookUp(module, name);
}
void WINAPI RecordTrace(LPCWSTR text) { g_events.push_back(L"trace " + std::wstring(text)); }
HINSTANCE WINAPI RecordOpen(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT) {
  g_events.push_back(L"open");
  return reinterpret_cast<HINSTANCE>(42);
}
int WINAPI RecordBox(HWND, LPCWSTR, LPCWSTR, UINT) {
  g_events.push_back(L"box");
  return IDOK;
}

struct RestrictCase {
  const char* name;
  bool setDefaultPresent, setDefaultSucceeds, setDirectoryPresent;
  std::vector<std::wstring> restriction;  // the events before the first trace
};

void PrintTo(const RestrictCase& c, std::ostream* os) { *os << c.name; }

class DllSearch : public ::testing::TestWithParam<RestrictCase> {};

TEST_P(DllSearch, IsRestrictedBeforeAnyOtherWork) {
  const RestrictCase& c = GetParam();
  g_events.clear();
  g_setDefaultPresent = c.setDefaultPresent;
  g_setDefaultSucceeds = c.setDefaultSucceeds;
  g_setDirectoryPresent = c.setDirectoryPresent;
  // An empty machine: no product is found, so the sequence goes straight to the package, whose
  // opening is recorded instead of done (as is a warning box, should the gate find the
  // prefix's service in a state of its own).
  tw_test::ScopedMachineKeyOverride machine(L"tarnwick_app");
  g_realLookUp = &GetProcAddress;
  tw_test::ScopedImportHook lookUp("KERNEL32.dll", "GetProcAddress",
                                   reinterpret_cast<void*>(&LookUp));
  tw_test::ScopedImportHook trace("KERNEL32.dll", "OutputDebugStringW",
                                  reinterpret_cast<void*>(&RecordTrace));
  tw_test::ScopedImportHook open("SHELL32.dll", "ShellExecuteW",
                                 reinterpret_cast<void*>(&RecordOpen));
  tw_test::ScopedImportHook box("USER32.dll", "MessageBoxW", reinterpret_cast<void*>(&RecordBox));
  ASSERT_TRUE(lookUp.installed() && trace.installed() && open.installed() && box.installed());

  EXPECT_TRUE(theApp.InitInstance());

  std::vector<std::wstring> expected = c.restriction;
  expected.push_back(L"trace " + kTag + L"Start Tarnwick\n");
  ASSERT_GT(g_events.size(), expected.size());
  EXPECT_EQ(expected,
            std::vector<std::wstring>(g_events.begin(), g_events.begin() + expected.size()));
  // The sequence did run to its end after that.
  EXPECT_TRUE(g_events.back() == L"open" || g_events.back() == L"box");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DllSearch,
    ::testing::Values(
        // LOAD_LIBRARY_SEARCH_SYSTEM32: the system folder only.
        RestrictCase{"system_folder_only", true, true, true, {L"SetDefaultDllDirectories 0x800"}},
        RestrictCase{"refused_then_current_folder_out",
                     true,
                     false,
                     true,
                     {L"SetDefaultDllDirectories 0x800", L"SetDllDirectoryW \"\""}},
        RestrictCase{
            "older_system_current_folder_out", false, false, true, {L"SetDllDirectoryW \"\""}},
        RestrictCase{"neither_function", false, false, false, {}}),
    [](const ::testing::TestParamInfo<RestrictCase>& info) {
      return std::string(info.param.name);
    });

// --- The warning box -------------------------------------------------------------------------

// The box as InitInstance asked for it. The end-to-end test shows a real box and reads its
// text; its style (buttons and icon) is read here, from the call itself.
struct BoxCall {
  HWND owner;
  std::wstring text, caption;
  UINT type;
};
std::vector<BoxCall> g_boxes;
int WINAPI RecordBoxCall(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  g_events.push_back(L"box");
  g_boxes.push_back({owner, text ? text : L"(null)", caption ? caption : L"(null)", type});
  return IDOK;
}
// Wine opens every service that exists, so the service that exists but cannot be opened (the
// pending removal) is this program's OpenServiceW import failing as Windows does for a service
// marked for deletion.
SC_HANDLE WINAPI ServiceMarkedForDeletion(SC_HANDLE, LPCWSTR, DWORD) {
  SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
  return nullptr;
}

TEST(WarningBox, PendingDriverRemovalShowsAnOkBoxWithTheWarningIconAndNothingElse) {
  g_events.clear();
  g_boxes.clear();
  g_setDefaultPresent = g_setDirectoryPresent = false;  // leaves this program's DLL search alone
  tw_test::ScopedMachineKeyOverride machine(L"tarnwick_app_box");  // no filter listed
  g_realLookUp = &GetProcAddress;
  tw_test::ScopedImportHook lookUp("KERNEL32.dll", "GetProcAddress",
                                   reinterpret_cast<void*>(&LookUp));
  tw_test::ScopedImportHook trace("KERNEL32.dll", "OutputDebugStringW",
                                  reinterpret_cast<void*>(&RecordTrace));
  tw_test::ScopedImportHook open("SHELL32.dll", "ShellExecuteW",
                                 reinterpret_cast<void*>(&RecordOpen));
  tw_test::ScopedImportHook box("USER32.dll", "MessageBoxW",
                                reinterpret_cast<void*>(&RecordBoxCall));
  tw_test::ScopedImportHook service("ADVAPI32.dll", "OpenServiceW",
                                    reinterpret_cast<void*>(&ServiceMarkedForDeletion));
  ASSERT_TRUE(lookUp.installed() && trace.installed() && open.installed() && box.installed() &&
              service.installed());

  EXPECT_TRUE(theApp.InitInstance());

  EXPECT_EQ((std::vector<std::wstring>{L"trace " + kTag + L"Start Tarnwick\n", L"box"}), g_events);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ(nullptr, g_boxes[0].owner);
  EXPECT_EQ(
      L"You have just uninstalled the Volt Mira without restarting your computer.\n"
      L"Please restart your computer and install it again!",
      g_boxes[0].text);
  EXPECT_EQ(L"Please restart your computer first", g_boxes[0].caption);
  // MB_OK (0) with MB_ICONWARNING (0x30), and nothing else: one OK button, the warning icon.
  EXPECT_EQ(0x30u, g_boxes[0].type);
}

// --- DebugTrace ------------------------------------------------------------------------------

// The line lives in 256 units, the tag's 21 and the terminator included: 234 units of message
// fit, and a longer message is cut to them (its line end too).
TEST(DebugTrace, LineIsCutAt255Units) {
  ASSERT_EQ(21u, kTag.size());
  const std::wstring fits(234, L'a');
  const std::wstring path = L"C:\\" + std::wstring(300, L'p') + L"\\data\\409.msi";
  std::vector<std::wstring> lines;
  {
    tw_test::TraceCapture capture;
    DebugTrace(L"%s", fits.c_str());
    DebugTrace(L"%sb", fits.c_str());
    DebugTrace(L"Try to launch %s\n", path.c_str());
    DebugTrace(L"%d%s", 7, std::wstring(1000, L'x').c_str());
    lines = capture.lines();
  }
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(kTag + fits, lines[0]);
  EXPECT_EQ(kTag + fits, lines[1]);
  EXPECT_EQ((kTag + L"Try to launch " + path).substr(0, 255), lines[2]);
  EXPECT_EQ(kTag + L"7" + std::wstring(233, L'x'), lines[3]);
  for (const std::wstring& line : lines) EXPECT_EQ(255u, line.size());
}

// A product's own tag starts each later line in place of the default, which null gives back. The
// line keeps its 255 units: a long tag leaves the message less room, one that fills the line
// leaves none.
TEST(DebugTrace, AProductsTagStartsTheLineUntilNullGivesTheDefaultBack) {
  const std::wstring longTag(250, L't');
  const std::wstring fullTag(300, L'f');
  struct {
    const wchar_t* tag;
    std::wstring expected;  // the line of DebugTrace(L"Start %s\n", L"Acme")
  } const cases[] = {
      {L"<Acme> ", L"<Acme> Start Acme\n"},  {L"", L"Start Acme\n"},
      {longTag.c_str(), longTag + L"Start"}, {fullTag.c_str(), fullTag.substr(0, 255)},
      {nullptr, kTag + L"Start Acme\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> lines;
    {
      tw_test::TraceCapture capture;
      SetDebugTraceTag(c.tag);
      DebugTrace(L"Start %s\n", L"Acme");
      lines = capture.lines();
    }
    SetDebugTraceTag(nullptr);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(c.expected, lines[0]) << "tag of " << (c.tag ? lstrlenW(c.tag) : -1) << " units";
  }
}

}  // namespace
