// The XML event log, written beside this test program (or beside a copy of log_writer.exe),
// checked byte for byte, read back by a real XML parser (Python's, started from here), and its
// broadcast received by a window of another process (window_probe.exe, under Xvfb).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/import_hook.h"
#include "tests/support/machine.h"
#include "tests/support/traced_process.h"
#include "util/eventlog/event_log.h"
#include "util/base/handles.h"

namespace {

using tw_test::FileExists;
using tw_test::ReadTextFile;
using tw_test::WaitFor;
using tw_test::WinPath;

const wchar_t kMessageName[] = L"TarnwickEventLogTest";

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring own = path;
  return own.substr(0, own.rfind(L'\\') + 1);
}

std::wstring LogPath() { return OwnFolder() + L"log.xml"; }

// UTF-16LE bytes of text.
std::string Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::wstring Units(const std::string& bytes) {
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

const std::string kBom = "\xFF\xFE";
const std::wstring kOpening = L"<logs sync=\"0\">\r\n";
const std::wstring kClosing = L"</logs>\r\n";

// The file after writes of exactly these elements (each with its line end).
std::string ExpectedFile(const std::wstring& elements) {
  return kBom + Bytes(kOpening + elements + kClosing);
}

// The entries of the log file as units, without byte-order mark, header and closing tag.
std::wstring Entries(const std::string& file) {
  const std::wstring all = Units(file.substr(2));
  if (all.size() < kOpening.size() + kClosing.size()) return L"<file too short>";
  return all.substr(kOpening.size(), all.size() - kOpening.size() - kClosing.size());
}

// Replaces the value of every time="..." by "T" and checks it lies within [from, to].
std::wstring MaskTimes(std::wstring text, long long from, long long to) {
  size_t at = 0;
  while ((at = text.find(L"time=\"", at)) != std::wstring::npos) {
    at += 6;
    const size_t end = text.find(L'"', at);
    const long long value = std::stoll(text.substr(at, end - at));
    EXPECT_GE(value, from);
    EXPECT_LE(value, to);
    EXPECT_NE(L'0', text[at]) << "leading zero";
    text.replace(at, end - at, L"T");
  }
  return text;
}

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteFileW(LogPath().c_str());
    message_ = RegisterWindowMessageW(kMessageName);
  }
  void TearDown() override { DeleteFileW(LogPath().c_str()); }

  // Writes one entry and returns the file's entries with their times masked.
  std::wstring WriteAndRead(int status, const wchar_t* text, int type, const wchar_t* name,
                            const wchar_t* version, int severity) {
    const long long before = _time64(nullptr);
    EXPECT_NE(-1, WriteLog(status, message_, text, type, name, version, severity));
    const long long after = _time64(nullptr);
    return MaskTimes(Entries(ReadTextFile(LogPath())), before, after);
  }

  UINT message_ = 0;
};

// --- Byte layout -----------------------------------------------------------------------------

TEST_F(EventLog, FirstAndSecondWriteGiveTheExactBytes) {
  const long long before = _time64(nullptr);
  EXPECT_NE(-1, WriteLog(5, message_, L"Hello", 3, L"App", L"1.0", 2));
  const std::string first = ReadTextFile(LogPath());
  const std::wstring element1 =
      L"<log time=\"T\" status=\"1\" type=\"3\" name=\"App\" version=\"1.0\" severity=\"2\"> "
      L"Hello </log>\r\n";
  EXPECT_EQ(ExpectedFile(element1),
            kBom + Bytes(MaskTimes(Units(first.substr(2)), before, _time64(nullptr))));

  const std::wstring firstUnits = Units(first.substr(2));
  const size_t timeAt = firstUnits.find(L"time=\"") + 6;
  const size_t timeUnits = firstUnits.find(L'"', timeAt) - timeAt;
  EXPECT_EQ(2 + 34 + (element1.size() - 1 + timeUnits) * 2 + 18, first.size());
  ASSERT_GT(first.size(), 27u);
  EXPECT_EQ('\x30', first[26]);
  EXPECT_EQ('\0', first[27]);

  EXPECT_NE(-1, WriteLog(0, message_, L"Second", 0x1FE, L"N", L"V", 0x105));
  const std::string second = ReadTextFile(LogPath());
  const std::wstring secondEntries = MaskTimes(Entries(second), before, _time64(nullptr));
  const std::wstring element2 =
      L"<log time=\"T\" status=\"0\" type=\"254\" name=\"N\" version=\"V\" severity=\"5\"> "
      L"Second </log>\r\n";
  EXPECT_EQ(element1 + element2, secondEntries);
  // The file grew by the second element alone; everything before the old closing tag stayed.
  EXPECT_EQ(first.substr(0, first.size() - 18), second.substr(0, first.size() - 18));
  EXPECT_EQ(first.size() + (element2.size() - 1 + timeUnits) * 2, second.size());
  EXPECT_EQ(Bytes(kClosing), second.substr(second.size() - 18));
  EXPECT_EQ('\x30', second[26]);
}

TEST_F(EventLog, AnExistingFileTooShortForTheLayoutIsStartedAfresh) {
  for (const std::string& stub :
       {std::string(), std::string("\xFF\xFE<lo"), std::string(53, 'x')}) {
    ASSERT_TRUE(tw_test::WriteTextFile(LogPath(), stub));
    EXPECT_EQ(L"<log time=\"T\" status=\"1\"> x </log>\r\n",
              WriteAndRead(1, L"x", 255, L"", L"", 0))
        << stub.size() << " bytes before";
    const std::string file = ReadTextFile(LogPath());
    EXPECT_EQ(kBom + Bytes(kOpening), file.substr(0, 36));
  }
}

// --- The sync digit while a write is under way -------------------------------------------------

using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
WriteFileFn g_realWriteFile = nullptr;
std::vector<std::pair<DWORD, char>> g_syncSeen;  // bytes about to be written, sync digit then

// Reads the sync digit through a reader's handle of its own, as another program would.
char SyncDigitNow() {
  tw::UniqueFile reader(CreateFileW(LogPath().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  char head[28] = {};
  DWORD read = 0;
  if (!reader || !ReadFile(reader.get(), head, sizeof(head), &read, nullptr) || read < 27) {
    return '?';
  }
  return head[26];
}

BOOL WINAPI SnapshotWriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written,
                              LPOVERLAPPED overlapped) {
  g_syncSeen.push_back({bytes, SyncDigitNow()});
  return g_realWriteFile(file, data, bytes, written, overlapped);
}

// A reader cannot be made to look at just the right moment; the writer's own WriteFile calls
// (through this program's import table) are the moments, and each takes a snapshot first.
TEST_F(EventLog, ASecondReaderSeesSyncOneWhileTheEntryIsWritten) {
  for (const bool existing : {false, true}) {
    if (existing) {
      ASSERT_NE(-1, WriteLog(1, message_, L"before", 1, L"n", L"v", 1));
    }
    g_syncSeen.clear();
    {
      tw_test::ScopedImportHook hook("KERNEL32.dll", "WriteFile",
                                     reinterpret_cast<void*>(&SnapshotWriteFile));
      ASSERT_TRUE(hook.installed());
      g_realWriteFile = hook.original<WriteFileFn>();
      EXPECT_NE(-1, WriteLog(1, message_, L"during", 1, L"n", L"v", 1));
    }
    // The last two writes before the final digit are the element and the closing tag; the
    // digit is "1" before each of them and "0" once the call is over.
    ASSERT_GE(g_syncSeen.size(), 3u) << "existing " << existing;
    const size_t n = g_syncSeen.size();
    EXPECT_EQ(1u, g_syncSeen[n - 1].first) << "the last write is the sync digit";
    EXPECT_EQ(18u, g_syncSeen[n - 2].first) << "the closing tag comes before it";
    EXPECT_EQ('1', g_syncSeen[n - 3].second)
        << "while the element is written, existing " << existing;
    EXPECT_EQ('1', g_syncSeen[n - 2].second)
        << "while the closing tag is written, existing " << existing;
    EXPECT_EQ('1', g_syncSeen[n - 1].second) << "until the final digit, existing " << existing;
    EXPECT_EQ('0', SyncDigitNow()) << "after the call, existing " << existing;
  }
}

// --- Attributes and the two forms ------------------------------------------------------------

TEST_F(EventLog, StatusTypeAndSeverityAndTheShortForm) {
  struct Case {
    int status, type, severity;
    const wchar_t* expected;
  } cases[] = {
      {5, 1, 0,
       L"<log time=\"T\" status=\"1\" type=\"1\" name=\"n\" version=\"v\" severity=\"0\"> t </log>\r\n"},
      {0, 0x1FE, 0x105,
       L"<log time=\"T\" status=\"0\" type=\"254\" name=\"n\" version=\"v\" severity=\"5\"> t </log>\r\n"},
      {-7, 0, 255,
       L"<log time=\"T\" status=\"1\" type=\"0\" name=\"n\" version=\"v\" severity=\"255\"> t </log>\r\n"},
      {1, 255, 9, L"<log time=\"T\" status=\"1\"> t </log>\r\n"},
      {0, 0x3FF, 9, L"<log time=\"T\" status=\"0\"> t </log>\r\n"},
      {1, -1, 9, L"<log time=\"T\" status=\"1\"> t </log>\r\n"},
  };
  for (const Case& c : cases) {
    DeleteFileW(LogPath().c_str());
    EXPECT_EQ(std::wstring(c.expected),
              WriteAndRead(c.status, L"t", c.type, L"n", L"v", c.severity))
        << "status " << c.status << " type " << c.type << " severity " << c.severity;
  }
}

// --- Escaping, read back by a real XML parser ------------------------------------------------

struct ParsedEntry {
  std::wstring tag, time, status, type, name, version, severity, text;
};

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::wstring::npos) return parts;
    start = at + 1;
  }
}

// Parses the log with Python's XML parser. Returns the root's tag and sync attribute and the
// entries, or fails the test with the parser's complaint.
bool ParseWithPython(std::wstring* root, std::vector<ParsedEntry>* entries) {
  const std::wstring result = OwnFolder() + L"parsed.txt";
  DeleteFileW(result.c_str());
  // Wine starts the Linux program but does not track it: its result file is written under a
  // temporary name and renamed when complete, and the test waits for that name.
  const std::string script = PARSE_LOG_PY;  // a Linux path, handed to the Linux program as is
  const std::wstring commandLine = WinPath(SYSTEM_PYTHON) + L" " +
                                   std::wstring(script.begin(), script.end()) + L" \"" + LogPath() +
                                   L"\" \"" + result + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  std::wstring mutableLine = commandLine;
  if (!CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "python did not start: " << GetLastError();
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!WaitFor([&] { return FileExists(result); }, 30000)) {
    ADD_FAILURE() << "python gave no result";
    return false;
  }
  const std::wstring text = Units(ReadTextFile(result));
  DeleteFileW(result.c_str());
  if (text.compare(0, 6, L"error:") == 0) {
    ADD_FAILURE() << "the XML parser refused the log: " << tw_test::Narrow(text);
    return false;
  }
  const std::vector<std::wstring> records = Split(text, L'\x1d');
  const std::vector<std::wstring> head = Split(records[0], L'\x1e');
  *root = head[0] + L" sync=" + (head.size() > 1 ? head[1] : L"?");
  entries->clear();
  for (size_t i = 1; i < records.size(); ++i) {
    std::vector<std::wstring> f = Split(records[i], L'\x1e');
    f.resize(8);
    entries->push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
  }
  return true;
}

TEST_F(EventLog, SpecialCharactersAreEscapedAndReadBackExactly) {
  // Markup characters, line breaks and tabs, characters XML cannot hold (a control character,
  // a lone surrogate, U+FFFE, U+FFFF), U+FFFD itself (an allowed character, kept as it is), a
  // pair that stands for U+1F600, and text that looks like markup.
  const std::wstring text = std::wstring(L"a&b<c>d\"e'f\tg\nh\ri") +
                            L"\x01"
                            L"j"
                            L"\xD800"
                            L"k" +
                            L"\xFFFF"
                            L"l"
                            L"\xFFFE"
                            L"n"
                            L"\xFFFD"
                            L"o"
                            L"\xD83D\xDE00" +
                            L"m \x00E9 </log></logs> ]]> &amp;";
  const std::wstring readBack = std::wstring(L"a&b<c>d\"e'f\tg\nh\ri") +
                                L"\xFFFD"
                                L"j"
                                L"\xFFFD" +
                                L"k"
                                L"\xFFFD"
                                L"l"
                                L"\xFFFD"
                                L"n"
                                L"\xFFFD"
                                L"o" +
                                L"\xD83D\xDE00"
                                L"m \x00E9 </log></logs> ]]> &amp;";
  const std::wstring name = L"N\" forged=\"1";
  const std::wstring version = L"<1.0>&'\t\r\n'";

  EXPECT_NE(-1, WriteLog(1, message_, text.c_str(), 7, name.c_str(), version.c_str(), 3));
  EXPECT_NE(-1, WriteLog(0, message_, text.c_str(), 255, name.c_str(), version.c_str(), 3));

  // Every entry stays on a line of its own.
  const std::wstring all = Units(ReadTextFile(LogPath()).substr(2));
  size_t lines = 0;
  for (size_t at = 0; (at = all.find(L"\r\n", at)) != std::wstring::npos; at += 2) ++lines;
  EXPECT_EQ(4u, lines);

  std::wstring root;
  std::vector<ParsedEntry> entries;
  ASSERT_TRUE(ParseWithPython(&root, &entries));
  EXPECT_EQ(L"logs sync=0", root);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(L"log", entries[0].tag);
  EXPECT_TRUE(L" " + readBack + L" " == entries[0].text) << tw_test::Narrow(entries[0].text);
  EXPECT_TRUE(name == entries[0].name) << tw_test::Narrow(entries[0].name);
  EXPECT_TRUE(version == entries[0].version) << tw_test::Narrow(entries[0].version);
  EXPECT_EQ(L"1", entries[0].status);
  EXPECT_EQ(L"7", entries[0].type);
  EXPECT_EQ(L"3", entries[0].severity);
  EXPECT_TRUE(L" " + readBack + L" " == entries[1].text);
  EXPECT_EQ(L"-", entries[1].name) << "the short form has no name";
  EXPECT_EQ(L"0", entries[1].status);
}

TEST_F(EventLog, AnElementOverTheBufferIsShortenedInItsTextNotInItsMarkup) {
  const std::wstring longText(5000, L'a');
  const std::wstring longEntities(2000, L'&');
  const std::wstring longName(5000, L'n');
  EXPECT_NE(-1, WriteLog(1, message_, longText.c_str(), 1, L"n", L"v", 1));
  EXPECT_NE(-1, WriteLog(1, message_, longEntities.c_str(), 255, L"n", L"v", 1));
  EXPECT_NE(-1, WriteLog(1, message_, L"text", 1, longName.c_str(), L"v", 1));

  const std::string file = ReadTextFile(LogPath());
  EXPECT_EQ(Bytes(kClosing), file.substr(file.size() - 18));
  const std::vector<std::wstring> lines = Split(Entries(file), L'\n');
  ASSERT_EQ(4u, lines.size());  // three entries and what follows the last line end
  for (int i = 0; i < 3; ++i) {
    EXPECT_LE(lines[i].size() + 1, 4095u) << "entry " << i;
    EXPECT_GE(lines[i].size() + 1, 4095u - 5) << "entry " << i << " shortened more than needed";
    EXPECT_EQ(L" </log>\r", lines[i].substr(lines[i].size() - 8)) << "entry " << i;
  }
  EXPECT_EQ(4095u, lines[0].size() + 1) << "single units fill the buffer exactly";
  EXPECT_EQ(L"a </log>\r", lines[0].substr(lines[0].size() - 9));
  EXPECT_EQ(L"&amp; </log>\r", lines[1].substr(lines[1].size() - 13));
  EXPECT_EQ(L"\">  </log>\r", lines[2].substr(lines[2].size() - 11)) << "no room left for the text";

  std::wstring root;
  std::vector<ParsedEntry> entries;
  ASSERT_TRUE(ParseWithPython(&root, &entries));
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ(L"1", entries[2].severity) << "attributes after a shortened name are intact";
  EXPECT_EQ(L"", entries[2].version) << "the name took all the room, in the element's order";
  EXPECT_GT(entries[2].name.size(), 3900u);
  EXPECT_EQ(std::wstring(entries[2].name.size(), L'n'), entries[2].name);
}

// --- Broadcast and exclusion -----------------------------------------------------------------

class ProbeWindow {
 public:
  explicit ProbeWindow(bool exitOnMessage) {
    folder_ = tw_test::ScratchFolder(L"event_log_probe");
    record_ = folder_ + L"\\record.txt";
    std::wstring commandLine = L"\"" + tw_test::ToolExe(L"window_probe") + L"\" " + kMessageName +
                               L" \"" + record_ + L"\"" + (exitOnMessage ? L" exit" : L"");
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    started_ = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &si, &pi_) != FALSE;
    if (started_) started_ = WaitFor([&] { return record().find("ready") != std::string::npos; });
  }
  ~ProbeWindow() {
    if (pi_.hProcess != nullptr) {
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 0);
      WaitForSingleObject(pi_.hProcess, 5000);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
    tw_test::RemoveTree(folder_);
  }
  bool started() const { return started_; }
  std::string record() const { return ReadTextFile(record_); }
  HANDLE process() const { return pi_.hProcess; }

 private:
  std::wstring folder_, record_;
  PROCESS_INFORMATION pi_ = {};
  bool started_ = false;
};

TEST_F(EventLog, TheBroadcastReachesAWindowOfAnotherProcess) {
  ProbeWindow probe(true);
  ASSERT_TRUE(probe.started()) << "window_probe needs a display";
  EXPECT_NE(-1, WriteLog(1, message_, L"hello", 1, L"n", L"v", 1));
  // SendMessageW returns once every window has handled the message.
  EXPECT_EQ("ready\nreceived 0 0\n", probe.record());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(probe.process(), 10000));
}

TEST_F(EventLog, AnotherWriterHoldingTheFileGivesMinusOneAndNoBroadcast) {
  ProbeWindow probe(false);
  ASSERT_TRUE(probe.started()) << "window_probe needs a display";
  ASSERT_NE(-1, WriteLog(1, message_, L"before", 1, L"n", L"v", 1));
  const std::string before = ReadTextFile(LogPath());
  ASSERT_EQ("ready\nreceived 0 0\n", probe.record());

  HANDLE writer = CreateFileW(LogPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  EXPECT_EQ(-1, WriteLog(1, message_, L"refused", 1, L"n", L"v", 1));
  CloseHandle(writer);
  EXPECT_EQ("ready\nreceived 0 0\n", probe.record()) << "no broadcast after a refused write";
  EXPECT_TRUE(ReadTextFile(LogPath()) == before) << "the file changed";

  EXPECT_NE(-1, WriteLog(1, message_, L"after", 1, L"n", L"v", 1));
  EXPECT_EQ("ready\nreceived 0 0\nreceived 0 0\n", probe.record());
}

// --- The trace --------------------------------------------------------------------------------

// One line, the call's name with the tag and a line end, before anything else: also when the
// file is refused.
TEST_F(EventLog, TracesItsNameOnceAlsoWhenTheFileIsRefused) {
  const std::vector<std::wstring> expected = {L"<VoltMira><Tarnwick> WriteLog\n"};
  {
    tw_test::TraceCapture capture;
    EXPECT_NE(-1, WriteLog(1, message_, L"traced", 1, L"n", L"v", 1));
    EXPECT_EQ(expected, capture.lines());
  }
  HANDLE writer = CreateFileW(LogPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  {
    tw_test::TraceCapture capture;
    EXPECT_EQ(-1, WriteLog(1, message_, L"refused", 1, L"n", L"v", 1));
    EXPECT_EQ(expected, capture.lines());
  }
  CloseHandle(writer);
}

// --- A program folder at the limit of the path buffer ----------------------------------------

// A folder (with its trailing backslash) of exactly `units` units below C:\tw_test.
std::wstring FolderOfLength(size_t units) {
  std::wstring folder = tw_test::ScratchFolder(L"event_log_long");
  while (folder.size() < units - 1) {
    const size_t remaining = units - 1 - folder.size();
    const size_t segment = remaining <= 41 ? remaining - 1 : (remaining == 42 ? 39 : 40);
    folder += L"\\" + std::wstring(segment, L'd');
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  return folder + L"\\";
}

// Runs a copy of log_writer.exe from folder, in the working folder cwd (below C:\tw_test), and
// gives its exit code (WriteLog's result); -2 when it could not be copied, -3 when no result came.
// Wine's CreateProcessW refuses a program path over 260 units (error 3) where Windows starts it;
// Wine's loader started with the path runs it. So the loader is started through the Linux shell,
// which Wine does not track: the shell writes the exit code to a file (under a temporary name
// first) and the test waits for that file.
int RunWriterFrom(const std::wstring& folder, const std::wstring& cwd) {
  const std::wstring exe = folder + L"w.exe";
  if (!CopyFileW(WinPath(LOG_WRITER_EXE).c_str(), exe.c_str(), FALSE)) return -2;
  const std::wstring exitFile = L"C:\\tw_test\\event_log_exit.txt";
  DeleteFileW(exitFile.c_str());
#ifdef _WIN64
  const std::wstring loader = L"/usr/lib/wine/wine64";
#else
  const std::wstring loader = L"/usr/lib/wine/wine";  // a 32-bit program needs the 32-bit loader
#endif
  const std::wstring drive = L"$WINEPREFIX/drive_c/tw_test/";
  const std::wstring script = loader + L" \"$0\"; echo $? >\"" + drive + L"x.tmp\"; mv \"" + drive +
                              L"x.tmp\" \"" + drive + L"event_log_exit.txt\"";
  // One argument each on the Windows command line: the script, then the program as $0.
  std::wstring quoted;
  for (wchar_t c : script) quoted += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
  std::wstring commandLine = WinPath("/bin/sh") + L" -c \"" + quoted + L"\" \"" + exe + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(),
                      &si, &pi)) {
    return -3;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!WaitFor([&] { return FileExists(exitFile); }, 30000)) return -3;
  const int code = atoi(ReadTextFile(exitFile).c_str());
  DeleteFileW(exitFile.c_str());
  return code == 255 ? -1 : code;  // the shell sees the exit code's low 8 bits
}

TEST(EventLogFolder, AFolderTooLongForThePathBufferGivesMinusOneAndWritesNothing) {
  // 252 units + "log.xml" fill the 260-unit buffer with its terminator; 253 do not. At 300 the
  // program's own path no longer fits GetModuleFileNameW's 260 units and comes back cut: its
  // last backslash then names an ancestor folder, which must not get the log either (nor the
  // working folder, where a bare "log.xml" would land).
  const struct {
    size_t units;
    bool written;
  } cases[] = {{252, true}, {253, false}, {300, false}};
  const std::wstring root = L"C:\\tw_test\\event_log_long\\";
  for (const auto& c : cases) {
    const std::wstring folder = FolderOfLength(c.units);
    ASSERT_EQ(c.units, folder.size());
    const int result = RunWriterFrom(folder, root);
    ASSERT_NE(-2, result) << "copy failed at " << c.units;
    ASSERT_NE(-3, result) << "the writer did not start at " << c.units;
    if (c.written) {
      EXPECT_NE(-1, result) << c.units;
      EXPECT_TRUE(FileExists(folder + L"log.xml")) << c.units;
      continue;
    }
    EXPECT_EQ(-1, result) << c.units;
    // Nothing anywhere along the path, a cut path and the working folder included.
    for (std::wstring f = folder; f.size() > 3; f = f.substr(0, f.rfind(L'\\', f.size() - 2) + 1)) {
      EXPECT_FALSE(FileExists(f + L"log.xml")) << c.units << ": " << tw_test::Narrow(f);
    }
  }
  tw_test::RemoveTree(L"C:\\tw_test\\event_log_long");
}

}  // namespace
