// The process search of the utility library against the prefix's real process list: copies of the
// idle tool run under the names a case needs, and the traces are read back from this program's
// own debug output. Where Wine cannot make a platform call fail (a process that cannot be opened,
// a module list that cannot be read, a refused termination), one imported call of this program is
// swapped for a failing one.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/process/process_test_support.h"
#include "tests/support/import_hook.h"
#include "tests/support/machine.h"
#include "tests/support/traced_process.h"
#include "util/process/process.h"

namespace {

using proc_test::NamedProcess;

const std::wstring kTag = L"<VoltMira><Tarnwick> ";

std::wstring ProcessLine(const std::wstring& name, DWORD pid) {
  return name + L"  (PID: " + std::to_wstring(pid) + L")\n";
}

// A trace line of the search for one process: "<name>  (PID: <n>)\n".
bool IsProcessLine(const std::wstring& line) {
  size_t at = line.rfind(L"  (PID: ");
  if (at == std::wstring::npos || line.size() < at + 11) return false;
  if (line.compare(line.size() - 2, 2, L")\n") != 0) return false;
  for (size_t i = at + 8; i < line.size() - 2; ++i)
    if (line[i] < L'0' || line[i] > L'9') return false;
  return true;
}

// The captured lines without the trace tag (a line without it is kept whole and shows).
std::vector<std::wstring> Untagged(const std::vector<std::wstring>& lines) {
  std::vector<std::wstring> out;
  for (const std::wstring& line : lines)
    out.push_back(line.compare(0, kTag.size(), kTag) == 0 ? line.substr(kTag.size())
                                                          : L"<untagged>" + line);
  return out;
}

std::string Dump(const std::vector<std::wstring>& lines) {
  std::string all;
  for (const std::wstring& line : lines) all += "[" + tw_test::Narrow(line) + "]\n";
  return all;
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
  for (const std::wstring& l : lines)
    if (l == line) return true;
  return false;
}

// Position of pid in the system's process list (the order the search walks), or -1.
int EnumerationIndex(DWORD pid) {
  DWORD ids[1024];
  DWORD bytes = 0;
  if (!EnumProcesses(ids, sizeof(ids), &bytes)) return -1;
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i)
    if (ids[i] == pid) return static_cast<int>(i);
  return -1;
}

class ProcessSearch : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = tw_test::ScratchFolder(L"proc_search"); }
  void TearDown() override {
    processes_.clear();
    tw_test::RemoveTree(folder_);
  }

  // Starts a copy of the idle tool named name in its own subfolder.
  NamedProcess& Start(const std::wstring& name) {
    std::wstring sub = folder_ + L"\\" + std::to_wstring(processes_.size());
    processes_.emplace_back(new NamedProcess(sub, name));
    EXPECT_TRUE(processes_.back()->started()) << tw_test::Narrow(name);
    return *processes_.back();
  }

  std::wstring folder_;
  std::vector<std::unique_ptr<NamedProcess>> processes_;
};

// --- Proc_KillByList: which names match ------------------------------------------------------

struct KillCase {
  const char* name;
  const wchar_t* process;  // file name the process runs under
  const wchar_t* list;
  bool terminated;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KillByListMatch : public ProcessSearch, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillByListMatch, WholeNamesOnlyWithoutCaseForAToZ) {
  const KillCase& c = GetParam();
  NamedProcess& process = Start(c.process);
  ASSERT_TRUE(process.started());
  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    Proc_KillByList(c.list);
    traces = Untagged(capture.lines());
  }
  std::wstring lower = c.process;
  for (wchar_t& ch : lower)
    if (ch >= L'A' && ch <= L'Z') ch += L'a' - L'A';
  if (c.terminated) {
    EXPECT_TRUE(process.Ended()) << Dump(traces);
    EXPECT_EQ(0u, process.ExitCode());
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(L"Found " + lower + L"\n", traces[traces.size() - 2]) << Dump(traces);
    EXPECT_EQ(L"Terminated " + lower + L"\n", traces.back());
  } else {
    EXPECT_FALSE(process.Ended(300)) << Dump(traces);
    for (const std::wstring& line : traces) EXPECT_NE(0u, line.find(L"Found ")) << Dump(traces);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KillByListMatch,
    ::testing::Values(
        KillCase{"exact", L"VoltMira.exe", L"VoltMira.exe", true},
        KillCase{"list_upper_case", L"VoltMira.exe", L"VOLTMIRA.EXE", true},
        KillCase{"process_name_mixed_case", L"VOLTmira.EXE", L"voltmira.exe", true},
        KillCase{"blank_separated", L"VoltMira.exe", L"Other.exe VoltMira.exe", true},
        KillCase{"comma_and_semicolon", L"VoltMira.exe", L"other.exe,VoltMira.exe;third.exe", true},
        KillCase{"bar_with_blanks", L"VoltMira.exe", L"other.exe | VoltMira.exe", true},
        KillCase{"tab_and_line_ends", L"VoltMira.exe", L"\tVoltMira.exe\r\n", true},
        KillCase{"embedded_first_whole_later", L"VoltMira.exe", L"OldVoltMira.exe;VoltMira.exe",
                 true},
        KillCase{"non_ascii_letter_equal", L"VoltMir\u00e4.exe", L"VOLTMIR\u00e4.EXE", true},
        KillCase{"decoy_last_eight_characters", L"Mira.exe", L"VoltMira.exe", false},
        KillCase{"decoy_a_exe", L"a.exe", L"VoltMira.exe", false},
        KillCase{"list_names_a_longer_name", L"VoltMira.exe", L"VoltMira.exe.bak", false},
        KillCase{"list_names_a_prefixed_name", L"VoltMira.exe", L"xVoltMira.exe", false},
        KillCase{"hyphen_is_no_separator", L"VoltMira.exe", L"old-VoltMira.exe", false},
        KillCase{"list_holds_part_of_the_name", L"VoltMira.exe", L"VoltMira", false},
        KillCase{"non_ascii_letter_not_folded", L"VoltMir\u00e4.exe", L"VOLTMIR\u00c4.EXE", false}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// --- Proc_KillByList: the walk and its traces ------------------------------------------------

TEST_F(ProcessSearch, KillTracesTheListTheWalkAndTheTermination) {
  NamedProcess& process = Start(L"VoltMira.exe");
  ASSERT_TRUE(process.started());
  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    Proc_KillByList(L"VoltMira.EXE");
    traces = Untagged(capture.lines());
  }
  EXPECT_TRUE(process.Ended());
  // Both list lines, one line for each process up to the tray program, then the termination,
  // and nothing after it.
  ASSERT_GE(traces.size(), 5u) << Dump(traces);
  EXPECT_EQ(L"Original input list: VoltMira.EXE\n", traces[0]);
  EXPECT_EQ(L"Input list of process to be killed: voltmira.exe\n", traces[1]);
  const size_t last = traces.size() - 1;
  for (size_t i = 2; i < last - 1; ++i) EXPECT_TRUE(IsProcessLine(traces[i])) << Dump(traces);
  EXPECT_EQ(ProcessLine(L"VoltMira.exe", process.pid()), traces[last - 2]) << Dump(traces);
  EXPECT_EQ(L"Found voltmira.exe\n", traces[last - 1]);
  EXPECT_EQ(L"Terminated voltmira.exe\n", traces[last]);
}

TEST_F(ProcessSearch, KillEndsOnlyTheFirstOfTwoMatchingProcesses) {
  NamedProcess& one = Start(L"VoltMira.exe");
  NamedProcess& two = Start(L"VoltMira.exe");
  ASSERT_TRUE(one.started() && two.started());
  const bool oneFirst = EnumerationIndex(one.pid()) < EnumerationIndex(two.pid());
  NamedProcess& first = oneFirst ? one : two;
  NamedProcess& second = oneFirst ? two : one;

  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    Proc_KillByList(L"VoltMira.exe");
    traces = Untagged(capture.lines());
  }
  EXPECT_TRUE(first.Ended());
  EXPECT_FALSE(second.Ended(500));
  EXPECT_EQ(L"Terminated voltmira.exe\n", traces.back());
  EXPECT_FALSE(Contains(traces, ProcessLine(L"VoltMira.exe", second.pid()))) << Dump(traces);
}

// Wine terminates every process this program may open: a refusal is made by failing the first
// TerminateProcess call of the code under test.
int g_refusals = 0;
BOOL WINAPI RefuseOnce(HANDLE process, UINT code) {
  if (g_refusals-- > 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return reinterpret_cast<decltype(&TerminateProcess)>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "TerminateProcess")))(process, code);
}

TEST_F(ProcessSearch, KillGoesOnAfterARefusedTermination) {
  NamedProcess& one = Start(L"VoltMira.exe");
  NamedProcess& two = Start(L"VoltMira.exe");
  ASSERT_TRUE(one.started() && two.started());
  const bool oneFirst = EnumerationIndex(one.pid()) < EnumerationIndex(two.pid());
  NamedProcess& first = oneFirst ? one : two;
  NamedProcess& second = oneFirst ? two : one;

  std::vector<std::wstring> traces;
  {
    g_refusals = 1;
    tw_test::ScopedImportHook hook("KERNEL32.dll", "TerminateProcess",
                                   reinterpret_cast<void*>(&RefuseOnce));
    ASSERT_TRUE(hook.installed());
    tw_test::TraceCapture capture;
    Proc_KillByList(L"VoltMira.exe");
    traces = Untagged(capture.lines());
  }
  EXPECT_TRUE(second.Ended());
  EXPECT_FALSE(first.Ended(300));
  // ... first process line, Found, Failed, (other processes), second process line, Found,
  // Terminated.
  std::vector<std::wstring> tail = {ProcessLine(L"VoltMira.exe", first.pid()),
                                    L"Found voltmira.exe\n", L"Failed to terminate voltmira.exe\n"};
  auto at = std::search(traces.begin(), traces.end(), tail.begin(), tail.end());
  EXPECT_NE(traces.end(), at) << Dump(traces);
  ASSERT_GE(traces.size(), 3u);
  EXPECT_EQ(ProcessLine(L"VoltMira.exe", second.pid()), traces[traces.size() - 3]);
  EXPECT_EQ(L"Found voltmira.exe\n", traces[traces.size() - 2]);
  EXPECT_EQ(L"Terminated voltmira.exe\n", traces.back());
}

// --- Failures of the walk --------------------------------------------------------------------

// Wine reads every process's modules: the unreadable module list is made by failing
// EnumProcessModules for one process only.
DWORD g_unreadablePid = 0;
BOOL WINAPI ModulesUnreadable(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed) {
  if (GetProcessId(process) == g_unreadablePid) {
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
  }
  return reinterpret_cast<decltype(&ModulesUnreadable)>(reinterpret_cast<void*>(GetProcAddress(
      GetModuleHandleW(L"psapi.dll"), "EnumProcessModules")))(process, modules, bytes, needed);
}

TEST_F(ProcessSearch, ProcessWithUnreadableModulesIsNamedUnknown) {
  NamedProcess& process = Start(L"VoltMira.exe");
  ASSERT_TRUE(process.started());
  g_unreadablePid = process.pid();
  tw_test::ScopedImportHook hook("PSAPI.DLL", "EnumProcessModules",
                                 reinterpret_cast<void*>(&ModulesUnreadable));
  ASSERT_TRUE(hook.installed());

  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    Proc_KillByList(L"VoltMira.exe");
    EXPECT_EQ(0, Proc_IsRunning(L"VoltMira.exe"));
    traces = Untagged(capture.lines());
  }
  EXPECT_FALSE(process.Ended(300));
  EXPECT_TRUE(Contains(traces, ProcessLine(L"<unknown>", process.pid()))) << Dump(traces);
  EXPECT_FALSE(Contains(traces, L"Found voltmira.exe\n"));
  // The name is reset for every process: the processes after it keep their own names.
  EXPECT_TRUE(Contains(traces, ProcessLine(L"process_search_test.exe", GetCurrentProcessId())))
      << Dump(traces);
}

// A process that cannot be opened (Wine opens them all) is produced by failing OpenProcess for it.
DWORD g_closedPid = 0;
HANDLE WINAPI OpenRefused(DWORD access, BOOL inherit, DWORD pid) {
  if (pid == g_closedPid) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return reinterpret_cast<decltype(&OpenProcess)>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "OpenProcess")))(access, inherit, pid);
}

TEST_F(ProcessSearch, ProcessThatCannotBeOpenedIsPassedOverSilently) {
  NamedProcess& process = Start(L"VoltMira.exe");
  ASSERT_TRUE(process.started());
  g_closedPid = process.pid();
  tw_test::ScopedImportHook hook("KERNEL32.dll", "OpenProcess",
                                 reinterpret_cast<void*>(&OpenRefused));
  ASSERT_TRUE(hook.installed());

  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    EXPECT_EQ(0, Proc_IsRunning(L"VoltMira.exe"));
    Proc_KillByList(L"VoltMira.exe");
    traces = Untagged(capture.lines());
  }
  EXPECT_FALSE(process.Ended(300));
  const std::wstring pidText = L"(PID: " + std::to_wstring(process.pid()) + L")";
  for (const std::wstring& line : traces) EXPECT_EQ(std::wstring::npos, line.find(pidText));
}

BOOL WINAPI EnumerationFails(DWORD*, DWORD, DWORD*) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST_F(ProcessSearch, FailedEnumerationFindsAndEndsNothing) {
  NamedProcess& process = Start(L"VoltMira.exe");
  ASSERT_TRUE(process.started());
  tw_test::ScopedImportHook hook("PSAPI.DLL", "EnumProcesses",
                                 reinterpret_cast<void*>(&EnumerationFails));
  ASSERT_TRUE(hook.installed());
  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    EXPECT_EQ(0, Proc_IsRunning(L"VoltMira.exe"));
    Proc_KillByList(L"VoltMira.exe");
    traces = Untagged(capture.lines());
  }
  EXPECT_FALSE(process.Ended(300));
  EXPECT_EQ((std::vector<std::wstring>{L"Original input list: VoltMira.exe\n",
                                       L"Input list of process to be killed: voltmira.exe\n"}),
            traces);
}

// A heap block handed out with old contents: every allocation the code under test makes through
// this program's HeapAlloc import comes filled with the text "voltmira.exe", so that text read
// from a block before it was written shows as a process name (instead of as whatever the heap
// happened to hold).
LPVOID WINAPI StaleHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  static const auto real = reinterpret_cast<decltype(&HeapAlloc)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "HeapAlloc")));
  static const wchar_t stale[] = L"voltmira.exe";
  const SIZE_T size = bytes < sizeof(stale) ? sizeof(stale) : bytes;
  void* block = real(heap, flags & ~HEAP_ZERO_MEMORY, size);
  if (block != nullptr && !(flags & HEAP_ZERO_MEMORY)) CopyMemory(block, stale, sizeof(stale));
  if (block != nullptr && (flags & HEAP_ZERO_MEMORY)) ZeroMemory(block, size);
  return block;
}

TEST_F(ProcessSearch, NullListTerminatesNothing) {
  NamedProcess& process = Start(L"VoltMira.exe");
  ASSERT_TRUE(process.started());
  std::vector<std::wstring> traces;
  {
    tw_test::ScopedImportHook hook("KERNEL32.dll", "HeapAlloc",
                                   reinterpret_cast<void*>(&StaleHeapAlloc));
    ASSERT_TRUE(hook.installed());
    tw_test::TraceCapture capture;
    Proc_KillByList(nullptr);
    traces = Untagged(capture.lines());
  }
  EXPECT_FALSE(process.Ended(300)) << Dump(traces);
  EXPECT_TRUE(traces.empty()) << Dump(traces);
}

// --- Proc_IsRunning --------------------------------------------------------------------------

TEST_F(ProcessSearch, IsRunningComparesWholeNamesWithoutCaseForAToZ) {
  NamedProcess& tray = Start(L"VoltMira.exe");
  NamedProcess& other = Start(L"VoltMir\u00e4.exe");
  ASSERT_TRUE(tray.started() && other.started());
  struct Case {
    const wchar_t* name;
    const NamedProcess* found;  // null: not running
  } cases[] = {
      {L"VoltMira.exe", &tray},        {L"voltmira.EXE", &tray},
      {L"VoltMira", nullptr},          {L"oltMira.exe", nullptr},
      {L"VoltMira.exe ", nullptr},     {L"VOLTMIR\u00e4.EXE", &other},
      {L"VOLTMIR\u00c4.EXE", nullptr}, {L"NoSuchProgram.exe", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tw_test::Narrow(c.name));
    std::vector<std::wstring> traces;
    int result = -1;
    {
      tw_test::TraceCapture capture;
      result = Proc_IsRunning(c.name);
      traces = Untagged(capture.lines());
    }
    EXPECT_EQ(c.found != nullptr, result != 0);
    // Every line is a process line; the search ends at the process it found.
    for (const std::wstring& line : traces) EXPECT_TRUE(IsProcessLine(line)) << Dump(traces);
    if (c.found != nullptr) {
      ASSERT_FALSE(traces.empty());
      const std::wstring pidText = L"  (PID: " + std::to_wstring(c.found->pid()) + L")\n";
      EXPECT_NE(std::wstring::npos, traces.back().find(pidText)) << Dump(traces);
    }
  }
  // Nothing was terminated by asking, and an ended process is no longer found.
  EXPECT_FALSE(tray.Ended(0));
  TerminateProcess(tray.handle(), 0);
  ASSERT_TRUE(tray.Ended());
  EXPECT_EQ(0, Proc_IsRunning(L"VoltMira.exe"));
}

}  // namespace
