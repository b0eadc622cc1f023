// The three start operations of the utility library. Real runs of the recorder and idle tools
// through the real shell show what a started program receives and when the operations return;
// the shell's execution record is read by observing this program's own ShellExecuteExW calls, and
// the waits and sleeps by counting its Sleep calls. Where the shell must report a start without a
// process handle (Wine never does for a program), the observer answers in its place.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/process/process_test_support.h"
#include "tests/support/machine.h"
#include "tests/support/traced_process.h"
#include "util/process/process.h"

namespace {

using proc_test::ErrorBoxCloser;
using proc_test::ExecuteCall;
using proc_test::MessageCounter;
using proc_test::ShellExecuteSpy;

const std::wstring kTag = L"<VoltMira><Tarnwick> ";
const wchar_t kMissing[] = L"C:\\tw_test\\nowhere\\missing.exe";

// Lets the tests list the expected traces without the tag that the captured lines carry, and
// compare whole vectors, so an extra, missing or reordered line fails too.
std::vector<std::wstring> Tagged(const std::vector<std::wstring>& lines) {
  std::vector<std::wstring> out;
  for (const std::wstring& line : lines) out.push_back(kTag + line);
  return out;
}

// The line traced before the shell is asked to start the program. A null folder or null parameters
// are expected as empty text between the quotes, so callers pass L"" for them.
std::wstring DirLine(const std::wstring& dir, const std::wstring& file,
                     const std::wstring& parameters) {
  return L"Proc_RunAndWaitTimeout - Dir : \"" + dir + L"\", File : \"" + file +
         L"\", Parameters : \"" + parameters + L"\"\n";
}

// The zero timeout only looks at the process and does not wait. True right after an operation
// returns therefore means that the operation itself had waited for the end.
bool Ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// A process still running gives STILL_ACTIVE (259), so the tests check Ended first. If the query
// fails the result stays 0, which cannot pass for the idle tool's own 7.
DWORD ExitCode(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

// Gives each test a fresh folder and a log file for the recorder. The log's path travels in the
// environment, which started programs inherit, because the operations under test have no parameter
// for it.
class ProcessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tw_test::ScratchFolder(L"proc_run");
    log_ = folder_ + L"\\record.log";
    SetEnvironmentVariableW(L"TARNWICK_RECORD", log_.c_str());
  }
  void TearDown() override {
    // A null value deletes the variable. The two TW_PROC_ variables are set only by the split
    // tests, but are cleared here so that they go even when an assertion ends such a test early.
    SetEnvironmentVariableW(L"TARNWICK_RECORD", nullptr);
    SetEnvironmentVariableW(L"TW_PROC_TOOLS", nullptr);
    SetEnvironmentVariableW(L"TW_PROC_ARG", nullptr);
    tw_test::RemoveTree(folder_);
  }

  // What the recorder runs wrote: their command lines and working folders.
  std::vector<std::pair<std::wstring, std::wstring>> Records() const {
    std::string text = tw_test::ReadTextFile(log_);
    std::vector<std::pair<std::wstring, std::wstring>> out;
    // A record is "cmd=<line>\ncwd=<folder>\n\n". One without its closing blank line is still
    // being written and ends the loop uncounted, so a test can poll the number of records while a
    // program runs.
    for (size_t at = 0; (at = text.find("cmd=", at)) != std::string::npos;) {
      size_t cwd = text.find("\ncwd=", at);
      size_t stop = text.find("\n\n", cwd);
      if (cwd == std::string::npos || stop == std::string::npos) break;
      // The offsets step over the markers: 4 characters for "cmd=" and 5 for "\ncwd=".
      out.push_back(
          {Wide(text.substr(at + 4, cwd - at - 4)), Wide(text.substr(cwd + 5, stop - cwd - 5))});
      // Continues behind the whole record, so a "cmd=" inside a command line or folder name does
      // not start a false record.
      at = stop;
    }
    return out;
  }
  static std::wstring Wide(const std::string& s) {
    std::wstring w(s.size(), L'\0');
    // UTF-16 never needs more units than UTF-8 needs bytes, so a buffer of s.size() units is
    // enough, and the count returned cuts it to length. Empty input makes the call return 0, which
    // leaves an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0],
                                static_cast<int>(w.size()));
    w.resize(n);
    return w;
  }

  std::wstring folder_;
  std::wstring log_;
};

// --- The shell's execution record ------------------------------------------------------------

TEST_F(ProcessRun, EachOperationFillsTheShellRecordAsItsKindAsks) {
  ShellExecuteSpy spy(ShellExecuteSpy::kSucceedNoProcess);
  ASSERT_TRUE(spy.installed());
  // Started without a process handle: the hidden run cannot wait and reports 0; the shown runs
  // report the start.
  EXPECT_EQ(0, Proc_RunHiddenAndWait(L"C:\\work", L"C:\\tools\\a.exe", L"-x \"y z\""));
  EXPECT_NE(0, Proc_RunShown(L"C:\\work", L"C:\\tools\\b.exe", L"-q"));
  EXPECT_NE(0, Proc_RunAndWaitTimeout(L"C:\\work", L"C:\\tools\\c.exe%%-r", 0));
  // The second round passes null for folder and parameters, which must reach the shell as null and
  // not as empty text.
  EXPECT_EQ(0, Proc_RunHiddenAndWait(nullptr, L"C:\\tools\\d.exe", nullptr));
  EXPECT_NE(0, Proc_RunShown(nullptr, L"C:\\tools\\e.exe", nullptr));
  EXPECT_NE(0, Proc_RunAndWaitTimeout(nullptr, L"C:\\tools\\f.exe", 0));

  struct Expected {
    // "<null>" in the text columns stands for a null pointer. A mask of 0 means no process handle
    // is requested, which is why the shown run has nothing to wait on.
    ULONG mask;
    const wchar_t* verb;
    const wchar_t* file;
    const wchar_t* parameters;
    const wchar_t* directory;
    int show;
  } expected[] = {
      {SEE_MASK_NOCLOSEPROCESS, L"open", L"C:\\tools\\a.exe", L"-x \"y z\"", L"C:\\work", SW_HIDE},
      {0, L"<null>", L"C:\\tools\\b.exe", L"-q", L"C:\\work", SW_SHOW},
      {SEE_MASK_NOCLOSEPROCESS, L"open", L"C:\\tools\\c.exe", L"-r", L"C:\\work", SW_SHOW},
      {SEE_MASK_NOCLOSEPROCESS, L"open", L"C:\\tools\\d.exe", L"<null>", L"<null>", SW_HIDE},
      {0, L"<null>", L"C:\\tools\\e.exe", L"<null>", L"<null>", SW_SHOW},
      {SEE_MASK_NOCLOSEPROCESS, L"open", L"C:\\tools\\f.exe", L"<null>", L"<null>", SW_SHOW},
  };
  ASSERT_EQ(6u, spy.calls().size());
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const ExecuteCall& call = spy.calls()[i];
    EXPECT_EQ(sizeof(SHELLEXECUTEINFOW), call.cbSize);
    EXPECT_EQ(expected[i].mask, call.fMask);
    EXPECT_EQ(nullptr, call.hwnd);
    EXPECT_EQ(expected[i].verb, call.verb);
    EXPECT_EQ(expected[i].file, call.file);
    EXPECT_EQ(expected[i].parameters, call.parameters);
    EXPECT_EQ(expected[i].directory, call.directory);
    EXPECT_EQ(expected[i].show, call.nShow);
  }
}

// --- Real runs -------------------------------------------------------------------------------

TEST_F(ProcessRun, StartedProgramsReceiveTheirParametersAndFolder) {
  const std::wstring recorder = tw_test::ToolExe(L"recorder");
  const std::wstring work = folder_ + L"\\work dir";
  tw_test::MakeFolders(work);

  // The waiting operations return once the program has ended: its record is there at once.
  EXPECT_NE(0, Proc_RunHiddenAndWait(work.c_str(), recorder.c_str(), L"hidden \"two words\""));
  ASSERT_EQ(1u, Records().size());
  EXPECT_NE(0, Proc_RunAndWaitTimeout(work.c_str(), (recorder + L"%%waited -p").c_str(), 0));
  ASSERT_EQ(2u, Records().size());
  EXPECT_NE(0, Proc_RunShown(work.c_str(), recorder.c_str(), L"shown"));
  // Proc_RunShown returns without waiting, so its record may appear later and has to be polled
  // for.
  ASSERT_TRUE(tw_test::WaitFor([&] { return Records().size() == 3; }));

  // In the order of the runs. The log keeps that order because each earlier record was complete
  // before the next program was started.
  const wchar_t* parameters[] = {L"hidden \"two words\"", L"waited -p", L"shown"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto record = Records()[i];
    // The shell writes the program's path its own way; the parameters follow it unchanged.
    const std::wstring tail = std::wstring(L" ") + parameters[i];
    // Must stop the test here: with a shorter command line the subtraction below would wrap
    // around.
    ASSERT_GT(record.first.size(), tail.size());
    EXPECT_EQ(tail, record.first.substr(record.first.size() - tail.size()));
    EXPECT_NE(std::wstring::npos, record.first.find(L"recorder.exe"))
        << tw_test::Narrow(record.first);
    EXPECT_EQ(work, record.second);
  }
}

TEST_F(ProcessRun, HiddenRunWaitsWithoutDispatchingMessages) {
  MessageCounter counter;
  ASSERT_TRUE(counter.ready());
  ShellExecuteSpy spy(ShellExecuteSpy::kPassThrough);
  // Posted before the run, so the message is already queued while the operation waits. A wait that
  // pumped messages would dispatch it and raise the count above 0.
  ASSERT_TRUE(counter.Post());
  EXPECT_NE(0, Proc_RunHiddenAndWait(nullptr, proc_test::IdleExe().c_str(), L"300"));
  ASSERT_EQ(1u, spy.processes().size());
  EXPECT_TRUE(Ended(spy.processes()[0]));
  // 7 is the idle tool's default code, so the program ran out its 300 ms and was not terminated.
  EXPECT_EQ(7u, ExitCode(spy.processes()[0]));
  EXPECT_EQ(0, counter.dispatched());
}

TEST_F(ProcessRun, ProgramThatCannotStartGivesZero) {
  ErrorBoxCloser closer;  // the shell reports the missing program in a box, as on Windows
  EXPECT_EQ(0, Proc_RunHiddenAndWait(nullptr, kMissing, nullptr));
  EXPECT_EQ(0, Proc_RunShown(nullptr, kMissing, nullptr));
  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    EXPECT_EQ(0, Proc_RunAndWaitTimeout(nullptr, kMissing, 0));
    traces = capture.lines();
  }
  EXPECT_EQ(Tagged({DirLine(L"", kMissing, L""),
                    L"Proc_RunAndWaitTimeout - ShellExecuteEx function fail\n"}),
            traces);
}

// --- Proc_RunAndWaitTimeout: the command text ------------------------------------------------

struct SplitCase {
  const char* name;
  const wchar_t* command;
  const wchar_t* file;        // as the shell receives it
  const wchar_t* parameters;  // "<null>" when none are passed
  const wchar_t* traced;      // the parameters as traced
};

// GoogleTest finds this by its name and prints the case's name in failures instead of the bytes of
// the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class RunAndWaitSplit : public ProcessRun, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(RunAndWaitSplit, ProgramAndParametersSplitAtTheFirstDoublePercent) {
  const SplitCase& c = GetParam();
  SetEnvironmentVariableW(L"TW_PROC_TOOLS", L"C:\\Tools Dir");
  SetEnvironmentVariableW(L"TW_PROC_ARG", L"/arg=1");
  ShellExecuteSpy spy(ShellExecuteSpy::kSucceedNoProcess);
  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    EXPECT_NE(0, Proc_RunAndWaitTimeout(L"C:\\work", c.command, 0));
    traces = capture.lines();
  }
  ASSERT_EQ(1u, spy.calls().size());
  EXPECT_EQ(c.file, spy.calls()[0].file);
  EXPECT_EQ(c.parameters, spy.calls()[0].parameters);
  // The sleep is traced even when it is 0 ms, so two lines are expected for every case.
  EXPECT_EQ(Tagged({DirLine(L"C:\\work", c.file, c.traced), L"Will sleep for 0 ms all the way\n"}),
            traces);
}

// Only the first "%%" separates: "x.exe%%-a%%b%%" gives x.exe and "-a%%b%%". No separator means
// null parameters, while one at the end means empty ones. Variables are expanded before the split.
// An unknown one stays as written, so "x.exe%%%TW_PROC_NONE%" loses the first two percent signs
// and keeps "%TW_PROC_NONE%".
INSTANTIATE_TEST_SUITE_P(
    Table, RunAndWaitSplit,
    ::testing::Values(SplitCase{"none", L"C:\\t\\x.exe -a", L"C:\\t\\x.exe -a", L"<null>", L""},
                      SplitCase{"one", L"C:\\t\\x.exe%%-a \"b c\"", L"C:\\t\\x.exe", L"-a \"b c\"",
                                L"-a \"b c\""},
                      SplitCase{"several", L"x.exe%%-a%%b%%", L"x.exe", L"-a%%b%%", L"-a%%b%%"},
                      SplitCase{"at_the_start", L"%%-a", L"", L"-a", L"-a"},
                      SplitCase{"at_the_end", L"x.exe%%", L"x.exe", L"", L""},
                      SplitCase{"environment_expanded_first",
                                L"%TW_PROC_TOOLS%\\x.exe%%-p %TW_PROC_ARG%",
                                L"C:\\Tools Dir\\x.exe", L"-p /arg=1", L"-p /arg=1"},
                      SplitCase{"unknown_variable_kept", L"x.exe%%%TW_PROC_NONE%", L"x.exe",
                                L"%TW_PROC_NONE%", L"%TW_PROC_NONE%"}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST_F(ProcessRun, CommandTooLongForItsBufferStartsNothing) {
  ShellExecuteSpy spy(ShellExecuteSpy::kSucceedNoProcess);
  // The program and separator take 12 characters, so this command has 12 + 1100 = 1112, above the
  // limit of 1,023.
  const std::wstring command = L"C:\\t\\x.exe%%" + std::wstring(1100, L'a');
  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    EXPECT_EQ(0, Proc_RunAndWaitTimeout(nullptr, command.c_str(), 0));
    traces = capture.lines();
  }
  // The command is refused before the shell is asked, and the message about its length is the only
  // trace: neither the folder line nor the sleep line appears.
  EXPECT_TRUE(spy.calls().empty());
  EXPECT_EQ(Tagged({L"Proc_RunAndWaitTimeout - command text too long\n"}), traces);
  // The longest command that fits (1,023 characters) still starts.
  const std::wstring longest = L"C:\\t\\x.exe%%" + std::wstring(1023 - 12, L'a');
  EXPECT_NE(0, Proc_RunAndWaitTimeout(nullptr, longest.c_str(), 0));
  // The spy has watched both commands, so a single call also confirms that the long one started
  // nothing.
  ASSERT_EQ(1u, spy.calls().size());
  EXPECT_EQ(std::wstring(1023 - 12, L'a'), spy.calls()[0].parameters);
}

// --- Proc_RunAndWaitTimeout: the wait and the sleep after it ---------------------------------

using SleepCounter = proc_test::CallCounter<decltype(&Sleep)>;

std::vector<DWORD> Sleeps(const SleepCounter& counter) { return counter.arguments<0>(); }

TEST_F(ProcessRun, NoProcessHandleStillSleepsTheGivenTime) {
  ShellExecuteSpy spy(ShellExecuteSpy::kSucceedNoProcess);
  SleepCounter sleeps("KERNEL32.dll", "Sleep");
  ASSERT_TRUE(sleeps.installed());
  std::vector<std::wstring> traces;
  {
    tw_test::TraceCapture capture;
    EXPECT_NE(0, Proc_RunAndWaitTimeout(nullptr, L"x.exe", 250));
    traces = capture.lines();
  }
  // Without a handle there is nothing to poll, so no 100 ms pause comes before the final sleep.
  EXPECT_EQ(std::vector<DWORD>{250}, Sleeps(sleeps));
  EXPECT_EQ(kTag + L"Will sleep for 250 ms all the way\n", traces.back());
}

TEST_F(ProcessRun, ProgramThatEndsAtOnceIsStillPolledOnce) {
  ShellExecuteSpy spy(ShellExecuteSpy::kWaitForEnd);  // ended before the wait begins
  SleepCounter sleeps("KERNEL32.dll", "Sleep");
  EXPECT_NE(0, Proc_RunAndWaitTimeout(nullptr, (proc_test::IdleExe() + L"%%0").c_str(), 250));
  ASSERT_EQ(1u, spy.processes().size());
  // One polling pause of 100 ms, although the program is already over, then the 250 ms asked for.
  EXPECT_EQ((std::vector<DWORD>{100, 250}), Sleeps(sleeps));
}

TEST_F(ProcessRun, WaitDispatchesMessagesAndAQuitMessageDoesNotEndIt) {
  MessageCounter counter;
  ASSERT_TRUE(counter.ready());
  ShellExecuteSpy spy(ShellExecuteSpy::kPassThrough);
  SleepCounter sleeps("KERNEL32.dll", "Sleep");
  ASSERT_TRUE(counter.Post());
  // Windows hands out WM_QUIT only once the other posted messages are taken, so the counter's
  // message comes first. A wait that stopped at WM_QUIT would return well before the program's 600
  // ms are over, and the Ended check would fail.
  PostQuitMessage(0);
  EXPECT_NE(0, Proc_RunAndWaitTimeout(nullptr, (proc_test::IdleExe() + L"%%600").c_str(), 50));

  // Returned only after the program ended of its own accord, having polled every 100 ms and
  // then slept the given time.
  ASSERT_EQ(1u, spy.processes().size());
  EXPECT_TRUE(Ended(spy.processes()[0]));
  EXPECT_EQ(7u, ExitCode(spy.processes()[0]));
  std::vector<DWORD> calls = Sleeps(sleeps);
  // About six pauses fit into 600 ms. Asking for only two and the final sleep leaves room for a
  // slow machine, where each pause lasts longer.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(50u, calls.back());
  // Every entry but the last, which is the final sleep. Writing i + 1 avoids subtracting from an
  // unsigned size.
  for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(100u, calls[i]);
  // The posted message was dispatched, and the quit message taken from the queue.
  EXPECT_EQ(1, counter.dispatched());
  MSG msg;
  // A quit message left in the queue would also reach the message loops of later tests on this
  // thread.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
