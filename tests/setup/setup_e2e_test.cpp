// Setup.exe end to end in the prefix: the media folder with the package beside it, the real
// uninstall list, the package's "open" verb pointed at the recorder, traces read through the
// debugger loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/traced_process.h"

namespace {

using tw_test::FileExists;
using tw_test::ScopedPackageOpenRecorder;

const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring kEntry = kUninstall + L"\\TarnwickE2E";
const std::wstring kTag = L"<VoltMira><Tarnwick> ";
const wchar_t* const kLeftovers[] = {L"UnitTable.dat", L"hwcfg_x32.exe", L"hwcfg_x64.exe",
                                     L"PortRestart.exe"};

std::vector<std::wstring> Tagged(std::initializer_list<const wchar_t*> lines) {
  std::vector<std::wstring> out;
  for (const wchar_t* line : lines) out.push_back(kTag + line);
  return out;
}

// The expected lines appear in this order (other lines may stand between them).
::testing::AssertionResult InOrder(const std::vector<std::wstring>& traces,
                                   const std::vector<std::wstring>& expected) {
  size_t at = 0;
  for (const std::wstring& line : traces)
    if (at < expected.size() && line == expected[at]) ++at;
  if (at == expected.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::wstring& line : traces) all += "[" + tw_test::Narrow(line) + "]\n";
  return ::testing::AssertionFailure()
         << "missing in order: [" << tw_test::Narrow(expected[at]) << "]\ntraces:\n"
         << all;
}

class SetupEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry);
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry, tw_test::kOtherView);
    Media(L"media");
  }
  void TearDown() override {
    // The shell starts the package's program after Setup has ended: wait for every opening
    // that a run caused, so that none lands in the next test's record.
    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry);
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry, tw_test::kOtherView);
    if (!current_.empty()) tw_test::RemoveTree(current_);
  }

  // A media folder with Setup.exe and data\409.msi; returns Setup's path in it.
  std::wstring Media(const std::wstring& name) {
    media_ = tw_test::ScratchFolder(name);
    tw_test::MakeFolders(media_ + L"\\data");
    tw_test::WriteTextFile(media_ + L"\\data\\409.msi", "sample package");
    setup_ = media_ + L"\\Setup.exe";
    EXPECT_TRUE(CopyFileW(tw_test::SetupExe().c_str(), setup_.c_str(), FALSE));
    return setup_;
  }

  // Lists the product in Setup's own registry view, or in the other one (view kOtherView).
  void ListProduct(const std::wstring& version, const std::wstring& location, REGSAM view = 0) {
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayName", L"Orvane Volt Mira", REG_SZ,
                          view);
    if (!version.empty())
      tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayVersion", version, REG_SZ, view);
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"InstallLocation", location, REG_SZ, view);
  }

  // An install folder holding the four leftovers and one file of the product's own.
  std::wstring InstallFolder() {
    std::wstring folder = tw_test::ScratchFolder(L"install");
    for (const wchar_t* name : kLeftovers)
      tw_test::WriteTextFile(folder + L"\\" + name, "leftover");
    tw_test::WriteTextFile(folder + L"\\VoltMira.exe", "program");
    return folder;
  }

  tw_test::TracedRun Run(const std::wstring& arguments) {
    std::wstring line = L"\"" + setup_ + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    ++opens_;
    return tw_test::RunTraced(line, current_.empty() ? media_ : current_, 120000);
  }

  // A decoy msiexec.exe (the recorder) beside Setup and in a current folder of its own, where
  // Setup then runs: a start of the installer by its bare name would pick one of them before
  // the system's.
  void PlaceDecoyInstallers() {
    current_ = tw_test::ScratchFolder(L"current");
    for (const std::wstring& folder : {media_, current_}) {
      ASSERT_TRUE(CopyFileW(tw_test::ToolExe(L"recorder").c_str(),
                            (folder + L"\\msiexec.exe").c_str(), FALSE));
    }
  }
  // Every run the recorder saw whose program is named msiexec.
  std::vector<std::wstring> DecoyRuns() const {
    std::vector<std::wstring> out;
    for (const ScopedPackageOpenRecorder::Run& run : recorder_.runs()) {
      std::wstring line = run.commandLine;
      CharLowerW(&line[0]);
      if (line.find(L"msiexec") != std::wstring::npos) out.push_back(run.commandLine);
    }
    return out;
  }

  std::wstring PackagePath() const { return media_ + L"\\data\\409.msi"; }

  std::wstring media_;
  std::wstring setup_;
  std::wstring current_;  // Setup's current folder when not the media folder
  size_t opens_ = 0;      // package openings the test's runs will cause
  ScopedPackageOpenRecorder recorder_;
};

TEST_F(SetupEndToEnd, CleanMachineOpensThePackageWithItsArguments) {
  tw_test::TracedRun run = Run(L"/qn");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(0u, run.exitCode);
  std::vector<std::wstring> expected = Tagged({L"Start Tarnwick\n", L"Install new version\n"});
  expected.push_back(kTag + L"Try to launch " + PackagePath() + L"\n");
  EXPECT_EQ(expected, run.traces);

  ASSERT_TRUE(tw_test::WaitFor([&] { return recorder_.runs().size() == 1; }));
  auto opened = recorder_.runs()[0];
  EXPECT_NE(std::wstring::npos, opened.commandLine.find(L"\"" + PackagePath() + L"\""))
      << tw_test::Narrow(opened.commandLine);
  EXPECT_EQ(L"/qn", ScopedPackageOpenRecorder::ParametersOf(opened));
}

struct ArgumentsCase {
  const char* name;
  const wchar_t* media;       // folder name of the media
  const wchar_t* arguments;   // behind the quoted program path
  const wchar_t* parameters;  // what the package must receive
};

class SetupArguments : public SetupEndToEnd, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(SetupArguments, PassedThroughExactly) {
  Media(GetParam().media);
  tw_test::TracedRun run = Run(GetParam().arguments);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_TRUE(tw_test::WaitFor([&] { return recorder_.runs().size() == 1; }));
  EXPECT_EQ(std::wstring(GetParam().parameters),
            ScopedPackageOpenRecorder::ParametersOf(recorder_.runs()[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupArguments,
    ::testing::Values(ArgumentsCase{"one", L"media", L"/qn", L"/qn"},
                      ArgumentsCase{"several_with_quotes", L"media",
                                    L"/qn TARGETDIR=\"C:\\My Dir\" /l*v \"C:\\log file.txt\"",
                                    L"/qn TARGETDIR=\"C:\\My Dir\" /l*v \"C:\\log file.txt\""},
                      ArgumentsCase{"quoted_path_with_spaces_no_arguments", L"my media", L"", L""},
                      ArgumentsCase{"blanks_after_path_skipped", L"my media", L"   /passive",
                                    L"/passive"}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(SetupEndToEnd, ListedProductTakesTheRemovalChosenByVersion) {
  struct Case {
    const wchar_t* version;
    const wchar_t* removal;
  } cases[] = {
      {L"2.1.0", L"Remove MSI-based package"},
      {L"2.0.4", L"Remove MSI-based package"},
      {L"2.0.4.1", L"Remove MSI-based package"},
      {L"2.0.A", L"Remove MSI-based package"},
      {L"2.0.3", L"Remove InstallShield-based package"},
      {L"v2.0", L"Remove InstallShield-based package"},
  };
  PlaceDecoyInstallers();
  for (const Case& c : cases) {
    SCOPED_TRACE(tw_test::Narrow(c.version));
    ListProduct(c.version, L"C:\\tw_test\\nowhere");
    tw_test::TracedRun run = Run(L"/qn");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode);
    std::vector<std::wstring> expected =
        Tagged({L"Start Tarnwick\n", L"Need to remove previous version\n", c.removal,
                L"Install new version\n"});
    expected.push_back(kTag + L"Try to launch " + PackagePath() + L"\n");
    EXPECT_TRUE(InOrder(run.traces, expected));
    const wchar_t* other = (c.removal[7] == L'M') ? L"Remove InstallShield-based package"
                                                  : L"Remove MSI-based package";
    for (const std::wstring& line : run.traces) EXPECT_NE(kTag + other, line);
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry);
    // The installer runs end before Setup does: a decoy that ran has recorded by now.
    EXPECT_EQ(std::vector<std::wstring>(), DecoyRuns()) << "a decoy msiexec.exe ran";
  }
}

// Setup reads the uninstall list in its own registry view, with no view flag: the shipping
// 32-bit Setup on 64-bit Windows sees the 32-bit view, where 32-bit installers list themselves,
// and not a product listed only in the 64-bit view. (The 64-bit build, likewise, sees only the
// 64-bit view.)
TEST_F(SetupEndToEnd, UninstallListIsReadInSetupsOwnRegistryView) {
  const std::wstring folder = InstallFolder();
  ListProduct(L"2.1.0", folder, tw_test::kOtherView);
  tw_test::TracedRun run = Run(L"/qn");
  ASSERT_TRUE(run.ended);
  std::vector<std::wstring> clean = Tagged({L"Start Tarnwick\n", L"Install new version\n"});
  clean.push_back(kTag + L"Try to launch " + PackagePath() + L"\n");
  EXPECT_EQ(clean, run.traces) << "a product listed only in the other view was found";
  for (const wchar_t* name : kLeftovers) EXPECT_TRUE(FileExists(folder + L"\\" + name));
  tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry, tw_test::kOtherView);

  ListProduct(L"2.1.0", folder);
  run = Run(L"/qn");
  ASSERT_TRUE(run.ended);
  EXPECT_TRUE(InOrder(run.traces, Tagged({L"Start Tarnwick\n", L"Need to remove previous version\n",
                                          L"Remove MSI-based package"})));
  for (const wchar_t* name : kLeftovers) EXPECT_FALSE(FileExists(folder + L"\\" + name));
}

TEST_F(SetupEndToEnd, LeftoverFilesDeletedWithAndWithoutTrailingBackslash) {
  for (const wchar_t* suffix : {L"", L"\\"}) {
    std::wstring folder = InstallFolder();
    ListProduct(L"2.1.0", folder + suffix);
    tw_test::TracedRun run = Run(L"/qn");
    ASSERT_TRUE(run.ended);
    for (const wchar_t* name : kLeftovers)
      EXPECT_FALSE(FileExists(folder + L"\\" + name)) << tw_test::Narrow(name);
    EXPECT_TRUE(FileExists(folder + L"\\VoltMira.exe"));
  }
}

// The leftover files go only from the install folder itself, each through the folder's handle:
// nothing behind a link (the install folder's own, or one above it that leads into the Windows
// folder), no folder of a leftover's name, no read-only file; the other leftovers still go.
TEST_F(SetupEndToEnd, LeftoverFilesGoOnlyFromTheInstallFolderItself) {
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring target = tw_test::ScratchFolder(L"leftover_target");
  const std::wstring inWindows = std::wstring(windows) + L"\\tw_leftover";
  // Wine deletes no link itself: links go from Linux, those an earlier run left first.
  const std::wstring links = L"C:\\tw_test\\leftover_links";
  auto removeLinks = [&] {
    for (const wchar_t* name : {L"install", L"windows"}) {
      const std::wstring link = links + L"\\" + name;
      if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      tw_test::StartUnix(L"/bin/rm", L"-f \"" + tw_test::UnixPath(link) + L"\"");
      tw_test::WaitFor([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
    }
  };
  removeLinks();
  tw_test::ScratchFolder(L"leftover_links");
  ASSERT_TRUE(tw_test::MakeUnixLink(target, links + L"\\install"));
  ASSERT_TRUE(tw_test::MakeUnixLink(windows, links + L"\\windows"));
  struct Case {
    const char* name;
    std::wstring folder;    // where the leftovers lie
    std::wstring location;  // the install location listed
    bool deletable;         // the folder's plain leftovers go
  } cases[] = {
      {"install folder is a link", target, links + L"\\install", false},
      {"a folder above it links into Windows", inWindows, links + L"\\windows\\tw_leftover", false},
      {"a folder and a read-only file of leftover names", tw_test::ScratchFolder(L"install"), L"",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tw_test::MakeFolders(c.folder);
    for (const wchar_t* name : kLeftovers)
      ASSERT_TRUE(tw_test::WriteTextFile(c.folder + L"\\" + name, "leftover"));
    // The first name is an empty folder, the second a read-only file: both stay, and the rest
    // go on.
    const std::wstring asFolder = c.folder + L"\\" + kLeftovers[0];
    const std::wstring readOnly = c.folder + L"\\" + kLeftovers[1];
    DeleteFileW(asFolder.c_str());
    tw_test::MakeFolders(asFolder);
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    ListProduct(L"2.0.3", c.location.empty() ? c.folder : c.location);

    tw_test::TracedRun run = Run(L"/qn");
    ASSERT_TRUE(run.ended);

    EXPECT_TRUE(tw_test::FolderExists(asFolder));
    EXPECT_TRUE(FileExists(readOnly));
    for (const wchar_t* name : {kLeftovers[2], kLeftovers[3]})
      EXPECT_EQ(!c.deletable, FileExists(c.folder + L"\\" + name)) << tw_test::Narrow(name);
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  removeLinks();  // then what they led to
  for (const Case& c : cases) tw_test::RemoveTree(c.folder);
  tw_test::RemoveTree(links);
}

TEST_F(SetupEndToEnd, ListedWithoutReadableVersionRemovesNothing) {
  std::wstring folder = InstallFolder();
  ListProduct(L"", folder);
  tw_test::TracedRun run = Run(L"/qn");
  ASSERT_TRUE(run.ended);
  std::vector<std::wstring> expected = Tagged({L"Start Tarnwick\n", L"Install new version\n"});
  expected.push_back(kTag + L"Try to launch " + PackagePath() + L"\n");
  EXPECT_EQ(expected, run.traces);
  for (const wchar_t* name : kLeftovers) EXPECT_TRUE(FileExists(folder + L"\\" + name));
  EXPECT_TRUE(tw_test::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
  EXPECT_TRUE(tw_test::WaitFor([&] { return recorder_.runs().size() == 1; }));
}

TEST_F(SetupEndToEnd, EmptyInstallLocationDeletesNoFileAtTheDriveRoot) {
  // With an empty location the leftover names would resolve against the current drive's root.
  std::wstring media = Media(L"media");
  for (const wchar_t* name : kLeftovers)
    tw_test::WriteTextFile(std::wstring(L"C:\\") + name, "not the product's");
  ListProduct(L"2.1.0", L"");
  tw_test::TracedRun run = Run(L"/qn");
  ASSERT_TRUE(run.ended);
  for (const wchar_t* name : kLeftovers) {
    EXPECT_TRUE(FileExists(std::wstring(L"C:\\") + name));
    DeleteFileW((std::wstring(L"C:\\") + name).c_str());
  }
}

// Starts the window probe for the close message and waits until its window exists.
class CloseMessageProbe {
 public:
  CloseMessageProbe() {
    record_ = tw_test::ScratchFolder(L"probe") + L"\\record.txt";
    std::wstring line = L"\"" + tw_test::ToolExe(L"window_probe") +
                        L"\" Global\\OrvaneVoltMiraCloseEvent \"" + record_ + L"\"";
    process_ = tw_test::StartProcess(line);
  }
  ~CloseMessageProbe() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 0);
      CloseHandle(process_);
    }
  }
  bool Ready() {
    return process_ != nullptr && tw_test::WaitFor([&] {
             return tw_test::ReadTextFile(record_).find("ready\n") != std::string::npos;
           });
  }
  std::string Record() const { return tw_test::ReadTextFile(record_); }

 private:
  std::wstring record_;
  HANDLE process_ = nullptr;
};

TEST_F(SetupEndToEnd, CloseMessageReachesAnotherProcessesTopLevelWindow) {
  CloseMessageProbe probe;
  ASSERT_TRUE(probe.Ready()) << "the probe needs a display (run under xvfb-run)";
  ListProduct(L"2.1.0", L"C:\\tw_test\\nowhere");
  tw_test::TracedRun run = Run(L"/qn");
  ASSERT_TRUE(run.ended);
  EXPECT_TRUE(tw_test::WaitFor([&] {
    return probe.Record().find("received 0 0\n") != std::string::npos;
  })) << probe.Record();
}

TEST_F(SetupEndToEnd, PendingDriverRemovalShowsOnlyTheWarningBox) {
  // Wine opens every service that exists, so "the service exists but cannot be opened" is
  // produced by failing Setup's OpenServiceW call from the debugger loop (no filter is listed
  // in this prefix, so the gate reaches the service test).
  std::wstring folder = InstallFolder();
  ListProduct(L"2.1.0", folder);
  CloseMessageProbe probe;
  ASSERT_TRUE(probe.Ready());

  tw_test::TracedProcess setup;
  ASSERT_TRUE(
      setup.Start(L"\"" + setup_ + L"\" /qn", media_,
                  {{"ADVAPI32.dll", "OpenServiceW", 0, ERROR_SERVICE_MARKED_FOR_DELETE, 3 * 4}}));
  HWND box = nullptr;
  ASSERT_TRUE(tw_test::WaitFor(
      [&] {
        return (box = FindWindowW(nullptr, L"Please restart your computer first")) != nullptr;
      },
      30000))
      << "no warning box";
  wchar_t text[512] = {};
  GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 512);
  EXPECT_STREQ(
      L"You have just uninstalled the Volt Mira without restarting your computer.\n"
      L"Please restart your computer and install it again!",
      text);
  EXPECT_FALSE(setup.Wait(500)) << "Setup must wait for the box";
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(setup.Wait(30000));
  EXPECT_EQ(0u, setup.exitCode());
  EXPECT_EQ(std::vector<int>{1}, setup.failureHits());
  EXPECT_EQ(Tagged({L"Start Tarnwick\n"}), setup.traces());

  // Nothing else happened: no deletion, no broadcast, no removal, no package opened.
  Sleep(1000);
  for (const wchar_t* name : kLeftovers) EXPECT_TRUE(FileExists(folder + L"\\" + name));
  EXPECT_TRUE(tw_test::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
  EXPECT_EQ(std::string::npos, probe.Record().find("received"));
  EXPECT_TRUE(recorder_.runs().empty());
}

}  // namespace
