// Launcher.exe end to end, traced: before Vista (Windows XP for that program, by the prefix's
// per-program version) it writes or deletes the Run value; from Vista on it hands its requests
// to the logon-task module, which meets the stand-in Task Scheduler registered in the prefix as
// the in-process server (Wine's own cannot make logon tasks). This test program and the
// Launcher.exe built with it are equally wide, so both see the same registry view: the 32-bit
// one for the shipping build on 64-bit Windows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/traced_process.h"
#include "tests/taskstub/server_registration.h"

namespace {

using namespace tw_test;

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"VoltMiraTray";
// The show command a program started without STARTF_USESHOWWINDOW receives (SW_SHOWDEFAULT).
const wchar_t kTrace[] = L"<VoltMira><Launcher> nCmdShow = 10\n";

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// Runs the program with exactly these arguments after its quoted path and expects its one trace
// line and exit code 0, as on every path.
void RunLauncher(const std::wstring& exe, const std::wstring& arguments,
                 const std::vector<CallFailure>& failures = {}) {
  std::wstring line = L"\"" + exe + L"\"";
  if (!arguments.empty()) line += L" " + arguments;
  TracedRun run = RunTraced(line, L"", 60000, failures);
  ASSERT_TRUE(run.started) << "error " << run.startError;
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ(std::vector<std::wstring>{kTrace}, run.traces);
}

// The values of the Run key, put back as they were (and the key itself) when the scope ends.
class RunKeyBackup {
 public:
  RunKeyBackup() {
    HKEY key = nullptr;
    existed_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (!existed_) return;
    for (DWORD i = 0;; ++i) {
      wchar_t name[16384];
      DWORD nameLength = 16384, type = 0, bytes = 0;
      if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &bytes) !=
          ERROR_SUCCESS)
        break;
      std::vector<BYTE> data(bytes + 2);
      nameLength = 16384;
      RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &bytes);
      data.resize(bytes);
      values_.push_back({name, type, data});
    }
    RegCloseKey(key);
  }
  ~RunKeyBackup() {
    DeleteRegTree(HKEY_LOCAL_MACHINE, kRunKey);
    if (!existed_) return;
    SetRegString(HKEY_LOCAL_MACHINE, kRunKey, L"tw_test", L"");  // makes the key
    DeleteRegValue(HKEY_LOCAL_MACHINE, kRunKey, L"tw_test");
    for (const Value& v : values_)
      SetRegBinary(HKEY_LOCAL_MACHINE, kRunKey, v.name.c_str(), v.type, v.data.data(),
                   static_cast<DWORD>(v.data.size()));
  }

 private:
  struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };
  bool existed_ = false;
  std::vector<Value> values_;
};

// HKCU\Software\Wine\AppDefaults\<exe>\Version = winxp64 while it lives.
class ScopedXp {
 public:
  explicit ScopedXp(const std::wstring& exeName)
      : key_(L"Software\\Wine\\AppDefaults\\" + exeName) {
    SetRegString(HKEY_CURRENT_USER, key_, L"Version", L"winxp64");
  }
  ~ScopedXp() { DeleteRegTree(HKEY_CURRENT_USER, key_); }

 private:
  std::wstring key_;
};

void SetMarker() { SetRegString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, L"marker"); }
std::wstring RunValueOrAbsent() {
  return RegValueExists(HKEY_LOCAL_MACHINE, kRunKey, kRunValue)
             ? GetRegString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue)
             : L"(absent)";
}

// ---- Before Vista ---------------------------------------------------------------------------

class BeforeVista : public ::testing::Test {
 protected:
  ScopedXp xp_{L"Launcher.exe"};
  RunKeyBackup backup_;
};

struct LengthCase {
  const wchar_t* arguments;
  size_t length;
  bool writes;
};

TEST_F(BeforeVista, CommandLineLengthChoosesBetweenWritingAndDeleting) {
  const LengthCase cases[] = {
      {L"", 0, false},
      {L"x", 1, false},
      {L"\"C:\\Tr\\V.exe\" /a", 16, false},
      {L"\"C:\\Tr\\V.exe\" /ab", 17, true},
      {L"anything at all, it is only counted", 35, true},
  };
  const std::wstring expected = L"\"" + FolderOf(LauncherExe()) + L"\\VoltMira.exe\"";
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(Narrow(c.arguments));
    ASSERT_EQ(c.length, wcslen(c.arguments));
    SetMarker();
    RunLauncher(LauncherExe(), c.arguments);
    EXPECT_EQ(c.writes ? expected : L"(absent)", RunValueOrAbsent());
    // REG_SZ, terminator counted in the size.
    if (c.writes) {
      DWORD type = 0, bytes = 0;
      RegGetValueW(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, RRF_RT_ANY, &type, nullptr, &bytes);
      EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
      EXPECT_EQ((expected.size() + 1) * sizeof(wchar_t), bytes);
    }
  }
}

TEST_F(BeforeVista, WritesTheProgramsOwnFolderWithSpaces) {
  const std::wstring folder = ScratchFolder(L"launcher spaces") + L"\\Orvane Volt Mira";
  MakeFolders(folder);
  const std::wstring exe = folder + L"\\Launcher.exe";
  ASSERT_TRUE(CopyFileW(LauncherExe().c_str(), exe.c_str(), FALSE));
  DeleteRegValue(HKEY_LOCAL_MACHINE, kRunKey, kRunValue);
  RunLauncher(exe, L"\"C:\\Program Files\\Orvane Volt Mira\\VoltMira.exe\"");
  // Quoted: unquoted, Windows would first try C:\tw_test\launcher.exe, then C:\tw_test\launcher
  // spaces\Orvane.exe, ... at every logon.
  EXPECT_EQ(L"\"C:\\tw_test\\launcher spaces\\Orvane Volt Mira\\VoltMira.exe\"",
            RunValueOrAbsent());
  RemoveTree(L"C:\\tw_test\\launcher spaces");
}

TEST_F(BeforeVista, AFolderTooLongForTheValueWritesNothing) {
  // The value's text has 260 characters of room, terminator included. A short program name
  // ("L.exe") lets the program's own path fit while its folder, quoted with "\VoltMira.exe",
  // does not: 244 fits exactly (259 and the terminator); 245 fills the room with no terminator
  // left (msvcrt then returns 260 and leaves the text unterminated); 246 overflows it (-1).
  ScopedXp xp(L"L.exe");
  const std::wstring root = ScratchFolder(L"long");
  for (size_t folderLength : {244u, 245u, 246u}) {
    SCOPED_TRACE(folderLength);
    std::wstring folder = root;
    while (folder.size() + 101 < folderLength) folder += L"\\" + std::wstring(100, L'd');
    folder += L"\\" + std::wstring(folderLength - folder.size() - 1, L'e');
    ASSERT_EQ(folderLength, folder.size());
    MakeFolders(folder);
    const std::wstring exe = folder + L"\\L.exe";
    ASSERT_TRUE(CopyFileW(LauncherExe().c_str(), exe.c_str(), FALSE));
    DeleteRegValue(HKEY_LOCAL_MACHINE, kRunKey, kRunValue);
    RunLauncher(exe, L"a command line longer than sixteen");
    EXPECT_EQ(folderLength == 244 ? L"\"" + folder + L"\\VoltMira.exe\"" : L"(absent)",
              RunValueOrAbsent());
  }
  RemoveTree(root);
}

// Launcher opens the Run key with no view flag: the shipping 32-bit Launcher on 64-bit Windows
// writes and deletes its value in the 32-bit view of the key, and the other view's value of
// the same name is never touched.
TEST_F(BeforeVista, RunValueLivesInTheProgramsOwnRegistryView) {
  ASSERT_TRUE(
      SetRegString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, L"other view", REG_SZ, kOtherView));
  DeleteRegValue(HKEY_LOCAL_MACHINE, kRunKey, kRunValue);
  RunLauncher(LauncherExe(), L"a command line longer than sixteen");
  EXPECT_EQ(L"\"" + FolderOf(LauncherExe()) + L"\\VoltMira.exe\"", RunValueOrAbsent());
  EXPECT_EQ(L"other view", GetRegString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, kOtherView));
  RunLauncher(LauncherExe(), L"");
  EXPECT_EQ(L"(absent)", RunValueOrAbsent());
  EXPECT_EQ(L"other view", GetRegString(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, kOtherView));
  DeleteRegValue(HKEY_LOCAL_MACHINE, kRunKey, kRunValue, kOtherView);
}

TEST_F(BeforeVista, AnUnopenableRunKeyChangesNothing) {
  // For real: without the key there is nothing to open, and Launcher does not make it.
  DeleteRegTree(HKEY_LOCAL_MACHINE, kRunKey);
  RunLauncher(LauncherExe(), L"a command line longer than sixteen");
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kRunKey));
  RunLauncher(LauncherExe(), L"");
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kRunKey));

  // Access denied, as for a caller who may not write under HKEY_LOCAL_MACHINE: Wine enforces no
  // registry rights, so the program's RegOpenKeyExW is made to answer ERROR_ACCESS_DENIED.
  SetMarker();
  const std::vector<CallFailure> denied = {
      {"ADVAPI32.dll", "RegOpenKeyExW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 5 * 4}};
  RunLauncher(LauncherExe(), L"", denied);
  EXPECT_EQ(L"marker", RunValueOrAbsent());
  DeleteRegValue(HKEY_LOCAL_MACHINE, kRunKey, kRunValue);
  RunLauncher(LauncherExe(), L"a command line longer than sixteen", denied);
  EXPECT_EQ(L"(absent)", RunValueOrAbsent());
}

// ---- From Vista on -------------------------------------------------------------------------

class FromVista : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteRegTree(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Launcher.exe");
    server_.reset(new taskstub::ScopedServerRegistration(WinPath(TASKSTUB_DLL),
                                                         ScratchFolder(L"taskstub_launcher")));
    ASSERT_TRUE(server_->ok());
  }
  void TearDown() override {
    server_.reset();
    RemoveTree(L"C:\\tw_test\\taskstub_launcher");
  }

  // The stand-in's journal of one run: its events in order, and the properties of what it
  // registered (empty if nothing).
  void ReadJournal(std::vector<std::string>* events,
                   std::map<std::string, std::string>* registered) const {
    for (const std::string& line : server_->JournalLines()) {
      if (line.compare(0, 11, "registered ") == 0) {
        const size_t equals = line.find('=');
        (*registered)[line.substr(11, equals - 11)] = line.substr(equals + 1);
      } else {
        events->push_back(line);
      }
    }
  }

  std::unique_ptr<taskstub::ScopedServerRegistration> server_;
  RunKeyBackup backup_;
};

TEST_F(FromVista, RegistersTheWholeCommandLineThenRemovesTheOlderTask) {
  // The stand-in keeps its tasks between runs: the first run finds the older task only, the
  // second finds (and replaces) the task of the first.
  const struct {
    std::wstring commandLine;
    const char* deleteNew;
    const char* deleteOld;
  } cases[] = {
      {L"\"C:\\Program Files\\Orvane Volt Mira\\VoltMira.exe\" /tray  ",  // quotes, words, blanks
       "DeleteTask=Orvane Volt Mira|0x80070002", "DeleteTask=VoltMira|0x00000000"},
      {L"x",  // one character is enough
       "DeleteTask=Orvane Volt Mira|0x00000000", "DeleteTask=VoltMira|0x80070002"},
  };
  server_->SetStoredTasks({"VoltMira"});
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.commandLine));
    server_->ClearJournal();
    SetMarker();
    RunLauncher(LauncherExe(), c.commandLine);
    std::vector<std::string> events;
    std::map<std::string, std::string> registered;
    ReadJournal(&events, &registered);
    // Each worker created the service, did its one thing and released everything.
    EXPECT_EQ((std::vector<std::string>{"service=created", c.deleteNew, "released=all",
                                        "service=created", c.deleteOld, "released=all"}),
              events);
    EXPECT_EQ("Orvane Volt Mira", registered["register.path"]);
    EXPECT_EQ("0x00000000", registered["register.result"]);
    EXPECT_EQ(Narrow(c.commandLine), registered["action1.path"]);
    EXPECT_EQ("", registered["action1.arguments"]);
    EXPECT_EQ("Orvanix Computer Inc.", registered["author"]);
    EXPECT_EQ(0u, registered.count("description"));
    EXPECT_EQ("0", registered["settings.multipleInstances"]);  // parallel
    EXPECT_EQ("9", registered["trigger1.type"]);
    EXPECT_EQ(std::vector<std::string>{"Orvane Volt Mira"}, server_->StoredTasks());
    EXPECT_EQ(L"marker", RunValueOrAbsent()) << "the Run key is for older systems only";
  }
}

TEST_F(FromVista, AnEmptyCommandLineRemovesBothTasksAndCreatesNothing) {
  server_->SetStoredTasks({"Orvane Volt Mira", "VoltMira"});
  SetMarker();
  RunLauncher(LauncherExe(), L"");
  std::vector<std::string> events;
  std::map<std::string, std::string> registered;
  ReadJournal(&events, &registered);
  EXPECT_EQ((std::vector<std::string>{"service=created", "DeleteTask=Orvane Volt Mira|0x00000000",
                                      "released=all", "service=created",
                                      "DeleteTask=VoltMira|0x00000000", "released=all"}),
            events);
  EXPECT_TRUE(registered.empty());
  EXPECT_EQ(std::vector<std::string>(), server_->StoredTasks());
  EXPECT_EQ(L"marker", RunValueOrAbsent());
}

}  // namespace
