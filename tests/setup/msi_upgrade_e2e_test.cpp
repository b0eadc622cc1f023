// Setup.exe upgrading over an installer-database installation, end to end in the prefix with real
// parts: a real package of version 2.1.0 (built with wixl, as wide as this build) installed by
// msiexec, its tray program (the window probe, installed as VoltMira.exe) running and waiting for
// the close message, leftover files in the install folder, and Setup started with /qn from a
// media folder whose data\409.msi is the new package. Setup's traces are read through the
// debugger loop; the new package's "open" verb points at the recorder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/traced_process.h"

namespace {

using tw_test::FileExists;
using tw_test::Narrow;

const wchar_t kProductCode[] = L"{5D0C7B21-94E6-4A3F-B8D2-6E1F0A9C3B47}";
const std::wstring kEntry =
    std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProductCode;
// The package installs under the Program Files of this build's width: "Program Files (x86)" for
// the 32-bit build on 64-bit Windows, as this (equally wide) program's shell reports it.
std::wstring ProgramFiles() {
  wchar_t folder[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAM_FILES, FALSE);
  return folder;
}
const std::wstring kInstallFolder = ProgramFiles() + L"\\Orvane Volt Mira";
const std::wstring kTag = L"<VoltMira><Tarnwick> ";
const wchar_t* const kLeftovers[] = {L"UnitTable.dat", L"hwcfg_x32.exe", L"hwcfg_x64.exe",
                                     L"PortRestart.exe"};

std::wstring Package() { return tw_test::WinPath(TARNWICK_TEST_MSI); }

std::wstring Msiexec() {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder) + L"\\msiexec.exe";
}

// Starts commandLine; returns its handle (null when it could not start).
HANDLE Start(const std::wstring& commandLine) { return tw_test::StartProcess(commandLine); }

// Runs the installer with arguments to its end; returns its exit code (or ~0u).
DWORD RunInstaller(const std::wstring& arguments) {
  HANDLE process = Start(L"\"" + Msiexec() + L"\" " + arguments);
  if (process == nullptr) return ~0u;
  DWORD code = ~0u;
  if (WaitForSingleObject(process, 180000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

bool IsProcessLine(const std::wstring& line) {
  size_t at = line.rfind(L"  (PID: ");
  return at != std::wstring::npos && line.size() > at + 10 &&
         line.compare(line.size() - 2, 2, L")\n") == 0;
}

std::string Dump(const std::vector<std::wstring>& lines) {
  std::string all;
  for (const std::wstring& line : lines) all += "[" + Narrow(line) + "]\n";
  return all;
}

class MsiUpgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveProduct();
    media_ = tw_test::ScratchFolder(L"msi_upgrade_media");
    tw_test::MakeFolders(media_ + L"\\data");
    record_ = tw_test::ScratchFolder(L"msi_upgrade_probe") + L"\\close.txt";
  }
  void TearDown() override {
    if (tray_ != nullptr) {
      TerminateProcess(tray_, 0xDEAD);
      WaitForSingleObject(tray_, 5000);
      CloseHandle(tray_);
    }
    RemoveProduct();
    tw_test::RemoveTree(media_);
    tw_test::RemoveTree(L"C:\\tw_test\\msi_upgrade_current");
  }

  // Whatever an earlier run left: the installed product, its folder and its uninstall entry.
  static void RemoveProduct() {
    if (tw_test::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry))
      RunInstaller(std::wstring(L"/x ") + kProductCode + L" /qn");
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry);
    tw_test::RemoveTree(kInstallFolder);
  }

  std::wstring media_;
  std::wstring record_;
  HANDLE tray_ = nullptr;
};

TEST_F(MsiUpgrade, SetupClosesTheTrayProgramRemovesTheProductAndOpensTheNewPackage) {
  // The installed product, as the Windows Installer lists it.
  ASSERT_EQ(0u, RunInstaller(L"/i \"" + Package() + L"\" /qn"));
  ASSERT_EQ(L"Orvane Volt Mira", tw_test::GetRegString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayName"));
  ASSERT_EQ(L"2.1.0", tw_test::GetRegString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayVersion"));
  ASSERT_EQ(kInstallFolder + L"\\",
            tw_test::GetRegString(HKEY_LOCAL_MACHINE, kEntry, L"InstallLocation"));
  const std::wstring tray = kInstallFolder + L"\\VoltMira.exe";
  ASSERT_TRUE(FileExists(tray));
  for (const wchar_t* name : kLeftovers)
    ASSERT_TRUE(tw_test::WriteTextFile(kInstallFolder + L"\\" + name, "leftover"));

  // The tray program runs and waits for the close message.
  tray_ = Start(L"\"" + tray + L"\" Global\\OrvaneVoltMiraCloseEvent \"" + record_ + L"\"");
  ASSERT_NE(nullptr, tray_);
  ASSERT_TRUE(tw_test::WaitFor([&] {
    return tw_test::ReadTextFile(record_).find("ready\n") != std::string::npos;
  })) << "the tray program needs a display (run under xvfb-run)";
  const DWORD trayPid = GetProcessId(tray_);

  // The media: Setup and the new package beside it. Setup runs in a current folder of its own.
  // Both folders hold a decoy msiexec.exe (the recorder), which a start of the installer by its
  // bare name would pick before the system's: it must never run.
  const std::wstring setup = media_ + L"\\Setup.exe";
  const std::wstring package = media_ + L"\\data\\409.msi";
  ASSERT_TRUE(CopyFileW(tw_test::SetupExe().c_str(), setup.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(Package().c_str(), package.c_str(), FALSE));
  const std::wstring current = tw_test::ScratchFolder(L"msi_upgrade_current");
  for (const std::wstring& folder : {media_, current}) {
    ASSERT_TRUE(CopyFileW(tw_test::ToolExe(L"recorder").c_str(),
                          (folder + L"\\msiexec.exe").c_str(), FALSE));
  }

  tw_test::TracedRun run;
  std::vector<tw_test::ScopedPackageOpenRecorder::Run> opened;
  {
    tw_test::ScopedPackageOpenRecorder recorder;  // the decoys record into its log too
    run = tw_test::RunTraced(L"\"" + setup + L"\" /qn", current, 600000);
    ASSERT_TRUE(run.ended) << Dump(run.traces);
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_TRUE(tw_test::WaitFor([&] { return !recorder.runs().empty(); }));
    Sleep(500);  // a second opening would show now
    opened = recorder.runs();
  }

  // The close message arrived and the tray program is gone.
  EXPECT_NE(std::string::npos, tw_test::ReadTextFile(record_).find("received 0 0\n"))
      << tw_test::ReadTextFile(record_);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(tray_, 5000));

  // The previous product is uninstalled: its entry and its files are gone, and so are the
  // leftover files.
  EXPECT_FALSE(tw_test::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
  EXPECT_FALSE(FileExists(tray));
  for (const wchar_t* name : kLeftovers)
    EXPECT_FALSE(FileExists(kInstallFolder + L"\\" + name)) << Narrow(name);

  // No decoy ran. The new package was opened once, with Setup's arguments; the installer runs
  // went to msiexec by its path, never through the package's "open" verb.
  for (const auto& opening : opened) {
    std::wstring line = opening.commandLine;
    CharLowerW(&line[0]);
    EXPECT_EQ(std::wstring::npos, line.find(L"msiexec"))
        << "a decoy msiexec.exe ran: " << Narrow(opening.commandLine) << " in "
        << Narrow(opening.directory);
  }
  ASSERT_EQ(1u, opened.size());
  EXPECT_NE(std::wstring::npos, opened[0].commandLine.find(L"\"" + package + L"\""))
      << Narrow(opened[0].commandLine);
  EXPECT_EQ(L"/qn", tw_test::ScopedPackageOpenRecorder::ParametersOf(opened[0]));

  // The traces: the sequence's own lines around the process search, which traces one line for
  // each process it examines, the tray program last.
  const std::vector<std::wstring>& traces = run.traces;
  const std::vector<std::wstring> head = {
      kTag + L"Start Tarnwick\n", kTag + L"Need to remove previous version\n",
      kTag + L"Original input list: VoltMira.exe\n",
      kTag + L"Input list of process to be killed: voltmira.exe\n"};
  const std::vector<std::wstring> tail = {
      kTag + L"VoltMira.exe  (PID: " + std::to_wstring(trayPid) + L")\n",
      kTag + L"Found voltmira.exe\n",
      kTag + L"Terminated voltmira.exe\n",
      kTag + L"Remove MSI-based package",
      kTag + L"Install new version\n",
      kTag + L"Try to launch " + package + L"\n"};
  ASSERT_GE(traces.size(), head.size() + tail.size()) << Dump(traces);
  EXPECT_EQ(head, std::vector<std::wstring>(traces.begin(), traces.begin() + head.size()))
      << Dump(traces);
  EXPECT_EQ(tail, std::vector<std::wstring>(traces.end() - tail.size(), traces.end()))
      << Dump(traces);
  for (size_t i = head.size(); i < traces.size() - tail.size(); ++i) {
    EXPECT_EQ(0u, traces[i].find(kTag)) << Dump(traces);
    EXPECT_TRUE(IsProcessLine(traces[i])) << Dump(traces);
  }
}

}  // namespace
