// Setup.exe upgrading over an installation of the legacy package, end to end in the prefix: the
// uninstall entry, the Start-menu shortcut and its install folder, the Run values and the logon
// task are real; the package's "open" verb points at the recorder; traces come through the
// debugger loop. One in-process test covers a programs folder too long for the shortcut path.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "setup/legacy_removal.h"
#include "setup/product_lookup.h"
#include "util/base/program_folder.h"
#include "util/removal/entry_handle.h"
#include "util/removal/removal_calls_internal.h"
#include "tests/support/import_hook.h"
#include "tests/support/machine.h"
#include "tests/support/traced_process.h"

namespace {

using tw_test::FileExists;
using tw_test::FolderExists;
using tw_test::Narrow;
using tw_test::RegKeyExists;
using tw_test::RegValueExists;
using tw_test::WriteTextFile;

const std::wstring kTag = L"<VoltMira><Tarnwick> ";
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring kEntry = kUninstall + L"\\TarnwickLegacy";
const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kRunValues[] = {L"Orvane Volt Mira", L"Volt Mira", L"VoltMiraTray"};
const std::wstring kTaskName = L"Volt Mira";
const std::wstring kAppDefaults = L"Software\\Wine\\AppDefaults\\Setup.exe";

std::wstring ShellFolder(int id) {
  wchar_t path[MAX_PATH] = {};
  return SHGetSpecialFolderPathW(nullptr, path, id, FALSE) ? path : L"";
}

// The legacy removal as Setup runs it, in this test program, for the product's entry at keyPath
// (below HKEY_LOCAL_MACHINE; null or empty: none): its install location read from that entry as
// the lookup reads it for the proof, Setup's folder this program's own, the protected areas
// read by the removal itself.
void RemoveLegacyPackage(const wchar_t* keyPath) {
  InstalledProduct product = {};
  HKEY entry = nullptr;
  if (keyPath != nullptr && keyPath[0] != L'\0') {
    lstrcpynW(product.keyPath, keyPath, kUninstallKeyPathChars);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &entry) == ERROR_SUCCESS) {
      product.listedLocationRead =
          ReadListedPath(entry, L"InstallLocation", product.listedLocation);
      RegCloseKey(entry);
    }
  }
  wchar_t setupFolder[tw::kProgramPathChars];
  const bool known = tw::ReadProgramFolder(setupFolder, tw::kProgramPathChars);
  ::RemoveLegacyPackage(product, known ? setupFolder : nullptr, nullptr);
}

// Runs a Windows program of the prefix to its end; its exit code, or -1.
int RunProgram(const std::wstring& commandLine) {
  return static_cast<int>(tw_test::RunToEnd(commandLine, 60000, CREATE_NO_WINDOW));
}

// The task's file, which the (native-width) Task Scheduler service writes.
std::wstring TaskFile() { return tw_test::NativeSystemFolder() + L"\\tasks\\" + kTaskName; }

// A shortcut saved by the shell's own object.
bool SaveShortcut(const std::wstring& file, const std::wstring& target) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return false;
  }
  IPersistFile* persist = nullptr;
  bool ok = SUCCEEDED(link->SetPath(target.c_str())) &&
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
            SUCCEEDED(persist->Save(file.c_str(), TRUE));
  if (persist) persist->Release();
  link->Release();
  return ok;
}

// A shortcut file whose location record holds target exactly as given. Wine's shortcut object
// resolves what SetPath receives against the current folder, so a stored target with an
// environment reference or without a folder (as Windows keeps them, and as GetPath with
// SLGP_RAWPATH returns them) can only be made by writing the file: header, then a LinkInfo
// block with a volume record and the local base path (the shell link binary format).
bool WriteRawShortcut(const std::wstring& file, const std::string& target) {
  std::string bytes;
  auto put32 = [&](DWORD v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put32(0x4C);  // header size
  bytes.append(reinterpret_cast<const char*>(&CLSID_ShellLink), sizeof(GUID));
  put32(0x02 | 0x80);  // HasLinkInfo | IsUnicode
  put32(FILE_ATTRIBUTE_ARCHIVE);
  for (int i = 0; i < 6; ++i) put32(0);  // three file times
  put32(0);                              // file size
  put32(0);                              // icon index
  put32(SW_SHOWNORMAL);
  put32(0);  // hot key and two reserved words
  put32(0);
  put32(0);
  const DWORD volumeOffset = 0x1C, volumeSize = 0x11;
  const DWORD baseOffset = volumeOffset + volumeSize;
  const DWORD suffixOffset = baseOffset + static_cast<DWORD>(target.size()) + 1;
  put32(suffixOffset + 1);  // LinkInfo size
  put32(0x1C);              // its header size
  put32(1);                 // VolumeIDAndLocalBasePath
  put32(volumeOffset);
  put32(baseOffset);
  put32(0);  // no network record
  put32(suffixOffset);
  put32(volumeSize);
  put32(DRIVE_FIXED);
  put32(0x1234);  // serial number
  put32(0x10);    // label offset: an empty label follows
  bytes.push_back('\0');
  bytes.append(target);
  bytes.push_back('\0');
  bytes.push_back('\0');  // empty common path suffix
  put32(0);               // no extra data
  return WriteTextFile(file, bytes);
}

class LegacyUpgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    utility_ = ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Orvane Utility";
    install_ = ShellFolder(CSIDL_PROGRAM_FILESX86) + L"\\Orvane Volt Mira";
    CleanUp();

    media_ = tw_test::ScratchFolder(L"lr_media");
    tw_test::MakeFolders(media_ + L"\\data");
    WriteTextFile(media_ + L"\\data\\409.msi", "sample package");
    setup_ = media_ + L"\\Setup.exe";
    ASSERT_TRUE(CopyFileW(tw_test::SetupExe().c_str(), setup_.c_str(), FALSE));
  }

  void TearDown() override {
    // The shell opens the package after Setup has ended: wait for it, so that no opening
    // lands in the next test's record.
    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    CleanUp();
    tw_test::RemoveTree(media_);
    CoUninitialize();
  }

  void CleanUp() {
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry);
    for (const wchar_t* name : kRunValues) {
      tw_test::DeleteRegValue(HKEY_LOCAL_MACHINE, kRun, name);
      tw_test::DeleteRegValue(HKEY_LOCAL_MACHINE, kRun, name, tw_test::kOtherView);
    }
    tw_test::DeleteRegTree(HKEY_CURRENT_USER, kAppDefaults);
    tw_test::RemoveTree(utility_);
    tw_test::RemoveTree(install_);
    if (FileExists(TaskFile())) RunProgram(L"schtasks.exe /delete /tn \"" + kTaskName + L"\" /f");
  }

  // The legacy installation: uninstall entry (with a subkey), install folder with nested and
  // read-only files, the three Run values and, where the system has them, the logon task.
  void InstallLegacy(const std::wstring& version) {
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayName", L"Orvane Volt Mira");
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayVersion", version);
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"InstallLocation", install_);
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry + L"\\Details", L"Language", L"1033");

    tw_test::MakeFolders(install_ + L"\\drivers\\x64");
    WriteTextFile(install_ + L"\\VoltMira.exe", "tray program");
    WriteTextFile(install_ + L"\\drivers\\x64\\Ferrolyn.sys", "driver");
    WriteTextFile(install_ + L"\\readme.txt", "read-only");
    SetFileAttributesW((install_ + L"\\readme.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    for (const wchar_t* name : kRunValues)
      tw_test::SetRegString(HKEY_LOCAL_MACHINE, kRun, name, L"\"" + install_ + L"\\VoltMira.exe\"");

    const std::wstring xml = media_ + L"\\task.xml";
    WriteTextFile(xml,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<Task version=\"1.2\" "
                  "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
                  "  <RegistrationInfo><Author>Orvane</Author></RegistrationInfo>\n"
                  "  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>\n"
                  "  <Settings><Enabled>true</Enabled></Settings>\n"
                  "  <Actions Context=\"Author\"><Exec><Command>" +
                      Narrow(install_) +
                      "\\VoltMira.exe</Command></Exec></Actions>\n"
                      "</Task>\n");
    ASSERT_EQ(0,
              RunProgram(L"schtasks.exe /create /xml \"" + xml + L"\" /tn \"" + kTaskName + L"\""));
    ASSERT_TRUE(FileExists(TaskFile()));
  }

  // The shortcut the legacy package made, stored under another letter case.
  std::wstring StoredShortcut() const { return utility_ + L"\\VOLT MIRA.lnk"; }
  void MakeShortcut(const std::wstring& target) {
    tw_test::MakeFolders(utility_);
    ASSERT_TRUE(SaveShortcut(StoredShortcut(), target));
  }

  void RunAsWindowsXp() {
    ASSERT_TRUE(tw_test::SetRegString(HKEY_CURRENT_USER, kAppDefaults, L"Version", L"winxp64"));
  }

  tw_test::TracedRun RunSetup() {
    ++opens_;
    tw_test::TracedRun run = tw_test::RunTraced(L"\"" + setup_ + L"\" /qn", media_, 120000);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode);
    return run;
  }

  // The traces of a legacy upgrade from the choice of the removal on; removal: the lines
  // between that choice and "Install new version\n".
  std::vector<std::wstring> ExpectedTraces(const std::vector<std::wstring>& removal) const {
    std::vector<std::wstring> lines = {kTag + L"Remove InstallShield-based package"};
    for (const std::wstring& line : removal) lines.push_back(kTag + line);
    lines.push_back(kTag + L"Install new version\n");
    lines.push_back(kTag + L"Try to launch " + media_ + L"\\data\\409.msi\n");
    return lines;
  }
  // What a run traced from the choice of the removal on, after checking the lines before it.
  // The process termination between them traces the process list, which is not this test's.
  static std::vector<std::wstring> FromRemoval(const std::vector<std::wstring>& traces) {
    EXPECT_GE(traces.size(), 2u);
    if (traces.size() >= 2) {
      EXPECT_EQ(kTag + L"Start Tarnwick\n", traces[0]);
      EXPECT_EQ(kTag + L"Need to remove previous version\n", traces[1]);
    }
    for (size_t i = 0; i < traces.size(); ++i)
      if (traces[i] == kTag + L"Remove InstallShield-based package")
        return std::vector<std::wstring>(traces.begin() + i, traces.end());
    return traces;
  }
  std::vector<std::wstring> ShortcutTraces() const {
    return {L"szLnk = " + utility_ + L"\\Volt Mira.Lnk\n",
            L"szLnk after FindFirstFile = " + StoredShortcut() + L"\n"};
  }

  void ExpectPackageOpened() {
    ASSERT_TRUE(tw_test::WaitFor([&] { return recorder_.runs().size() == 1; }));
    EXPECT_NE(std::wstring::npos,
              recorder_.runs()[0].commandLine.find(L"\"" + media_ + L"\\data\\409.msi\""));
    EXPECT_EQ(L"/qn", tw_test::ScopedPackageOpenRecorder::ParametersOf(recorder_.runs()[0]));
  }

  void ExpectInstallationUntouched() {
    EXPECT_TRUE(FileExists(install_ + L"\\VoltMira.exe"));
    EXPECT_TRUE(FileExists(install_ + L"\\drivers\\x64\\Ferrolyn.sys"));
    EXPECT_TRUE(FileExists(install_ + L"\\readme.txt"));
  }

  std::wstring utility_;
  std::wstring install_;
  std::wstring media_;
  std::wstring setup_;
  size_t opens_ = 0;
  tw_test::ScopedPackageOpenRecorder recorder_;
};

TEST_F(LegacyUpgrade, RemovesTheLegacyInstallationOnVistaAndLater) {
  for (const wchar_t* version : {L"2.0.3", L"v2.0"}) {
    SCOPED_TRACE(Narrow(version));
    InstallLegacy(version);
    MakeShortcut(install_ + L"\\VoltMira.exe");

    tw_test::TracedRun run = RunSetup();

    EXPECT_EQ(ExpectedTraces(ShortcutTraces()), FromRemoval(run.traces));
    EXPECT_FALSE(FolderExists(install_));
    EXPECT_FALSE(FileExists(StoredShortcut()));
    EXPECT_TRUE(FolderExists(utility_));  // the Start-menu folder itself stays
    EXPECT_FALSE(FileExists(TaskFile())) << "the logon task \"Volt Mira\" is still registered";
    EXPECT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, kRun, L"Orvane Volt Mira"));
    EXPECT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, kRun, L"Volt Mira"));
    EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, kRun, L"VoltMiraTray"));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
    ExpectPackageOpened();

    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    CleanUp();
    DeleteFileW(recorder_.logPath().c_str());
    opens_ = 0;
  }
}

TEST_F(LegacyUpgrade, RemovesTheRunValuesInsteadOfTheTaskOnWindowsXp) {
  InstallLegacy(L"2.0.3");
  MakeShortcut(install_ + L"\\VoltMira.exe");
  RunAsWindowsXp();
  // Values of the same names in the other registry view: Setup deletes the Run values of its
  // own view (the 32-bit one for the shipping build on 64-bit Windows) and never these.
  for (const wchar_t* name : kRunValues)
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kRun, name, L"other view", REG_SZ,
                          tw_test::kOtherView);

  tw_test::TracedRun run = RunSetup();

  EXPECT_EQ(ExpectedTraces(ShortcutTraces()), FromRemoval(run.traces));
  EXPECT_FALSE(FolderExists(install_));
  EXPECT_FALSE(FileExists(StoredShortcut()));
  EXPECT_TRUE(FolderExists(utility_));
  for (const wchar_t* name : kRunValues) {
    EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, kRun, name)) << Narrow(name);
    EXPECT_EQ(L"other view",
              tw_test::GetRegString(HKEY_LOCAL_MACHINE, kRun, name, tw_test::kOtherView))
        << Narrow(name);
  }
  EXPECT_TRUE(FileExists(TaskFile()));  // no task is touched before Vista
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
  ExpectPackageOpened();
}

// Shortcuts whose target names no folder that may be removed: the folder and everything in it
// stay, and the refusal is traced with its reason where the folder is refused for what it is
// (not for where it lies); the logon entries, the shortcut and the uninstall entry go as usual.
// Every program a row names exists as a regular file of its own unless the row is about that,
// and the uninstall entry names the row's folder unless the row is about that, so that each
// row is refused for its own reason alone.
TEST_F(LegacyUpgrade, TargetsThatNameNoRemovableFolderRemoveNothingThere) {
  // Expansion would name the real install folder; the stored reference must stay as it is.
  SetEnvironmentVariableW(L"TW_LEGACY_ROOT", ShellFolder(CSIDL_PROGRAM_FILESX86).c_str());
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  // A file in each folder a planted target could name: Windows, Program Files, the profile.
  const std::wstring sentinels[] = {
      std::wstring(windows) + L"\\tw_legacy_sentinel.txt",
      ShellFolder(CSIDL_PROGRAM_FILES) + L"\\tw_legacy_sentinel.txt",
      ShellFolder(CSIDL_PROFILE) + L"\\tw_legacy_sentinel.txt",
  };
  for (const std::wstring& sentinel : sentinels) WriteTextFile(sentinel, "must stay");
  const std::string windowsText = Narrow(windows);

  const std::wstring fonts = ShellFolder(CSIDL_FONTS);
  const std::wstring above = media_.substr(0, media_.rfind(L'\\'));
  const std::wstring program = L"\\VoltMira.exe";
  // A program of that name in folders that are not the product's: Windows, Fonts, Setup's own
  // folder, its package folder and the folder above it.
  const std::wstring planted[] = {std::wstring(windows) + program, fonts + program,
                                  media_ + program, media_ + L"\\data" + program, above + program};
  for (const std::wstring& file : planted) ASSERT_TRUE(WriteTextFile(file, "not the product's"));
  // Another product's folder inside the install folder, listed in the other registry view.
  const std::wstring otherEntry = kUninstall + L"\\TarnwickOtherProduct";
  const std::wstring otherFolder = install_ + L"\\Other App";

  struct Case {
    const char* name;
    std::string rawTarget;       // written as the stored target when set
    std::wstring shellTarget;    // else saved through the shell's object
    std::wstring refusedFolder;  // the folder RemoveFolder refuses, as its trace names it
    const wchar_t* why;          // the reason traced, null for a folder refused for its place
    std::wstring location;       // the uninstall entry's InstallLocation: the refused folder
                                 // unless set
    std::wstring madeFolder;     // a folder the row makes in the install folder
  } cases[] = {
      // Unexpanded, it is a relative path: refused as such.
      {"environment reference", "%TW_LEGACY_ROOT%\\Orvane Volt Mira\\VoltMira.exe", L"",
       L"%TW_LEGACY_ROOT%\\Orvane Volt Mira", nullptr, install_},
      {"no backslash", "VoltMira.exe", L"", L"", nullptr, install_},
      {"Windows folder", "", windows + program, windows, nullptr},
      {"Fonts", "", fonts + program, fonts, nullptr},
      // Setup's own folder, one below it (the new package's) and one above it.
      {"Setup's folder", "", media_ + program, media_, L"Setup's own folder"},
      {"below Setup's folder", "", media_ + L"\\data" + program, media_ + L"\\data",
       L"Setup's own folder"},
      {"above Setup's folder", "", above + program, above, L"Setup's own folder"},
      // The install folder itself, but the shortcut's program is not the tray program, or not
      // a file of its own there.
      {"another program", "", install_ + L"\\readme.txt", install_,
       L"the shortcut names another program"},
      {"program missing", "", install_ + L"\\bin" + program, install_ + L"\\bin",
       L"no program file of its own", L"", L"\\bin"},
      {"program is a folder", "", install_ + L"\\bin" + program, install_ + L"\\bin",
       L"no program file of its own", L"", L"\\bin\\VoltMira.exe"},
      // The uninstall entry names a folder below the shortcut's: the vendor folder above the
      // product's is not the product's.
      {"install location below", "", install_ + program, install_, L"not the install location",
       install_ + L"\\Volt Mira", L"\\Volt Mira"},
      // The folder holds another registered program's folder.
      {"another program's folder inside", "", install_ + program, install_,
       L"holds another program's folder", L"", L"\\Other App"},
      // Spellings that name the same folders without being plain drive paths.
      {"Windows folder, namespace spelling", "\\\\?\\" + windowsText + "\\notepad.exe", L"",
       L"\\\\?\\" + std::wstring(windows), nullptr},
      {"Windows folder, device spelling", "\\\\.\\" + windowsText + "\\notepad.exe", L"",
       L"\\\\.\\" + std::wstring(windows), nullptr},
      {"drive root, namespace spelling", "\\\\?\\C:\\notepad.exe", L"", L"\\\\?\\C:", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLegacy(L"2.0.3");
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"InstallLocation",
                          c.location.empty() ? c.refusedFolder : c.location);
    if (!c.madeFolder.empty()) tw_test::MakeFolders(install_ + c.madeFolder);
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, otherEntry, L"InstallLocation", otherFolder, REG_SZ,
                          tw_test::kOtherView);
    if (!c.rawTarget.empty()) {
      tw_test::MakeFolders(utility_);
      ASSERT_TRUE(WriteRawShortcut(StoredShortcut(), c.rawTarget));
    } else {
      MakeShortcut(c.shellTarget);
    }

    tw_test::TracedRun run = RunSetup();

    std::vector<std::wstring> removal = ShortcutTraces();
    removal.push_back(L"RemoveFolder, ignore \"" + c.refusedFolder + L"\" folder" +
                      (c.why != nullptr ? L": " + std::wstring(c.why) : L"") + L"\n");
    EXPECT_EQ(ExpectedTraces(removal), FromRemoval(run.traces));
    ExpectInstallationUntouched();
    for (const std::wstring& file : planted) EXPECT_TRUE(FileExists(file)) << Narrow(file);
    EXPECT_TRUE(FileExists(setup_));
    ExpectPackageOpened();  // the new package, beside Setup, is still there to be opened
    for (const std::wstring& sentinel : sentinels) EXPECT_TRUE(FileExists(sentinel));
    EXPECT_TRUE(FileExists(std::wstring(windows) + L"\\notepad.exe"));
    EXPECT_FALSE(FileExists(TaskFile()));
    EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, kRun, L"VoltMiraTray"));
    EXPECT_FALSE(FileExists(StoredShortcut()));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));

    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, otherEntry, tw_test::kOtherView);
    CleanUp();
    DeleteFileW(recorder_.logPath().c_str());
    opens_ = 0;
  }
  for (const std::wstring& sentinel : sentinels) DeleteFileW(sentinel.c_str());
  for (const std::wstring& file : planted) DeleteFileW(file.c_str());
  SetEnvironmentVariableW(L"TW_LEGACY_ROOT", nullptr);
}

// Folders that are personal or a user's, wherever the user keeps them: a Pictures folder moved
// out of the profile (the running user's, and one that another loaded user hive lists), and a
// profile the system lists through a link to another volume (whose real parent the shortcut
// names). The uninstall entry names the folder and the program is
// there, so only where the folder lies refuses it.
TEST_F(LegacyUpgrade, PersonalFoldersMovedOrLinkedElsewhereAreNotRemoved) {
  const std::wstring shellFolders =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  const std::wstring savedPictures =
      tw_test::GetRegString(HKEY_CURRENT_USER, shellFolders, L"My Pictures");
  const std::wstring pictures = tw_test::ScratchFolder(L"lr_pictures");
  ASSERT_TRUE(WriteTextFile(pictures + L"\\holiday.jpg", "a photo"));
  const std::wstring otherUser = L".DEFAULT\\" + shellFolders;
  const std::wstring savedOtherPictures =
      tw_test::GetRegString(HKEY_USERS, otherUser, L"My Pictures");
  const std::wstring otherPictures = tw_test::ScratchFolder(L"lr_other_pictures");
  ASSERT_TRUE(WriteTextFile(otherPictures + L"\\family.jpg", "another user's photo"));

  // A profile listed as C:\tw_test\lr_link\Users\alice, where lr_link leads to another volume
  // (Z:, the test run's scratch drive).
  const std::wstring profileList =
      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-7-7-7-1077";
  const std::wstring data = L"Z:\\tmp\\tw_lr_profile_data";
  tw_test::RemoveTree(data);
  tw_test::MakeFolders(data + L"\\Users\\alice");
  ASSERT_TRUE(WriteTextFile(data + L"\\Users\\alice\\letter.txt", "alice's"));
  const std::wstring link = tw_test::ScratchFolder(L"lr_link_parent") + L"\\lr_link";
  ASSERT_TRUE(tw_test::MakeUnixLink(data, link));

  const struct {
    const char* name;
    std::wstring folder;
    std::wstring kept;  // a file of the user's that must stay
  } cases[] = {
      {"Pictures moved out of the profile", pictures, pictures + L"\\holiday.jpg"},
      {"another user's Pictures", otherPictures, otherPictures + L"\\family.jpg"},
      {"profile listed through a link to another volume", data,
       data + L"\\Users\\alice\\letter.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLegacy(L"2.0.3");
    ASSERT_TRUE(tw_test::SetRegString(HKEY_CURRENT_USER, shellFolders, L"My Pictures", pictures,
                                      REG_EXPAND_SZ));
    ASSERT_TRUE(
        tw_test::SetRegString(HKEY_USERS, otherUser, L"My Pictures", otherPictures, REG_EXPAND_SZ));
    ASSERT_TRUE(tw_test::SetRegString(HKEY_LOCAL_MACHINE, profileList, L"ProfileImagePath",
                                      link + L"\\Users\\alice", REG_EXPAND_SZ, KEY_WOW64_64KEY));
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"InstallLocation", c.folder);
    ASSERT_TRUE(WriteTextFile(c.folder + L"\\VoltMira.exe", "tray program"));
    MakeShortcut(c.folder + L"\\VoltMira.exe");

    tw_test::TracedRun run = RunSetup();

    std::vector<std::wstring> removal = ShortcutTraces();
    removal.push_back(L"RemoveFolder, ignore \"" + c.folder + L"\" folder\n");
    EXPECT_EQ(ExpectedTraces(removal), FromRemoval(run.traces));
    EXPECT_TRUE(FileExists(c.kept));
    EXPECT_TRUE(FileExists(c.folder + L"\\VoltMira.exe"));
    EXPECT_FALSE(FileExists(StoredShortcut()));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));

    if (savedPictures.empty())
      tw_test::DeleteRegValue(HKEY_CURRENT_USER, shellFolders, L"My Pictures");
    else
      tw_test::SetRegString(HKEY_CURRENT_USER, shellFolders, L"My Pictures", savedPictures,
                            REG_EXPAND_SZ);
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, profileList, KEY_WOW64_64KEY);
    if (savedOtherPictures.empty())
      tw_test::DeleteRegValue(HKEY_USERS, otherUser, L"My Pictures");
    else
      tw_test::SetRegString(HKEY_USERS, otherUser, L"My Pictures", savedOtherPictures,
                            REG_EXPAND_SZ);
    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    CleanUp();
    DeleteFileW(recorder_.logPath().c_str());
    opens_ = 0;
  }
  tw_test::StartUnix(L"/bin/rm", L"-f \"" + tw_test::UnixPath(link) + L"\"");
  tw_test::WaitFor([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
  tw_test::RemoveTree(link.substr(0, link.rfind(L'\\')));
  tw_test::RemoveTree(data);
  tw_test::RemoveTree(pictures);
  tw_test::RemoveTree(otherPictures);
}

// The uninstall entry may spell its install location in any form that names the same folder.
TEST_F(LegacyUpgrade, InstallLocationSpeltOtherwiseStillNamesTheFolder) {
  InstallLegacy(L"2.0.3");
  wchar_t shortName[MAX_PATH] = {};
  ASSERT_NE(0u, GetShortPathNameW(install_.c_str(), shortName, MAX_PATH));
  std::wstring spelt = shortName;
  ASSERT_NE(install_, spelt);
  CharUpperBuffW(&spelt[0], static_cast<DWORD>(spelt.size()));
  tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"InstallLocation", spelt + L"\\");
  MakeShortcut(install_ + L"\\VoltMira.exe");

  tw_test::TracedRun run = RunSetup();

  EXPECT_EQ(ExpectedTraces(ShortcutTraces()), FromRemoval(run.traces));
  EXPECT_FALSE(FolderExists(install_));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
}

// A value an uninstall entry holds, as a test row writes it.
struct ListedValue {
  const wchar_t* name;
  std::wstring data;
  DWORD type;
};

// Writes values into the entry at key (below root) in view; true when all were written.
bool WriteEntry(HKEY root, const std::wstring& key, const std::vector<ListedValue>& values,
                REGSAM view = 0) {
  bool written = true;
  for (const ListedValue& value : values) {
    written &= value.type == REG_MULTI_SZ
                   ? tw_test::SetRegMultiString(root, key, value.name, {value.data, L"second"})
                   : tw_test::SetRegString(root, key, value.name, value.data, value.type, view);
  }
  return written;
}

// Another program's folder inside the install folder, however an uninstall list names it: the
// install folder is refused and everything in it stays. Each row names that folder in one way
// only; the product's program is there and the product's entry names the install folder, so
// that the row is refused for that listing alone. An entry of a program elsewhere comes first in
// the machine's list in every row, so that the one that matters is never the first.
TEST_F(LegacyUpgrade, OtherProgramsAreSeenHoweverTheirEntriesAreWritten) {
  const std::wstring other = install_ + L"\\Other App";
  const std::wstring machineEntry = kUninstall + L"\\TarnwickOther";
  const std::wstring firstEntry = kUninstall + L"\\TarnwickAOther";
  const std::wstring userEntry =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TarnwickOtherUser";
  const std::wstring elsewhere = tw_test::ScratchFolder(L"lr_elsewhere");
  // A folder of 600 characters, past any 260-character room.
  std::wstring deep = install_;
  while (deep.size() + 101 < 600) deep += L"\\" + std::wstring(100, L'o');
  deep += L"\\" + std::wstring(600 - deep.size() - 1, L'p');
  ASSERT_EQ(600u, deep.size());
  SetEnvironmentVariableW(L"TW_LEGACY_APPS", install_.c_str());

  const std::wstring kLocation = L"InstallLocation";
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  // A link beside the install folder that leads into it.
  const std::wstring linkParent = tw_test::ScratchFolder(L"lr_into_parent");
  const std::wstring into = linkParent + L"\\lr_into";
  // What a run cut short left ("ln -s" would make the new link inside the old one's target).
  tw_test::StartUnix(L"/bin/rm", L"-f \"" + tw_test::UnixPath(into) + L"\"");
  tw_test::WaitFor([&] { return GetFileAttributesW(into.c_str()) == INVALID_FILE_ATTRIBUTES; });
  tw_test::MakeFolders(install_);  // a link is listed only while its target exists
  ASSERT_TRUE(tw_test::MakeUnixLink(install_, into));
  struct Case {
    const char* name;
    HKEY root;
    std::wstring key;
    std::vector<ListedValue> values;
    std::wstring folder;  // the other program's folder
    const wchar_t* why = L"holds another program's folder";
  } cases[] = {
      {"location quoted",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"InstallLocation", L" \"" + other + L"\" ", REG_SZ}},
       other},
      {"location unexpanded in REG_SZ",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"InstallLocation", L"%TW_LEGACY_APPS%\\Other App", REG_SZ}},
       other},
      {"location of 600 characters",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"InstallLocation", deep, REG_SZ}},
       deep},
      {"per-user list of the user who started Setup",
       HKEY_CURRENT_USER,
       userEntry,
       {{L"InstallLocation", other, REG_SZ}},
       other},
      {"per-user list of another loaded user",
       HKEY_USERS,
       L".DEFAULT\\" + userEntry,
       {{L"InstallLocation", other, REG_SZ}},
       other},
      {"only a quoted uninstall command",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"UninstallString", L"\"" + other + L"\\uninstall.exe\" /S", REG_SZ}},
       other},
      {"only an unquoted uninstall command",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"UninstallString", other + L"\\unins000.EXE /SILENT /LOG=C:\\x.log", REG_SZ}},
       other},
      // The uninstall command names no folder: the icon must still be read.
      {"only an icon",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"UninstallString", L"MsiExec.exe /X{00000000-0000-0000-0000-000000000000}", REG_SZ},
        {L"DisplayIcon", other + L"\\app.exe,0", REG_SZ}},
       other},
      {"location unreadable, uninstall command",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"InstallLocation", other, REG_MULTI_SZ},
        {L"UninstallString", L"\"" + other + L"\\uninstall.exe\"", REG_SZ}},
       other},
      // A location that names another folder, or none that exists, hides nothing.
      {"stale location, uninstall command",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"InstallLocation", elsewhere, REG_SZ},
        {L"UninstallString", L"\"" + other + L"\\uninstall.exe\"", REG_SZ}},
       other},
      {"missing location, icon",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"InstallLocation", elsewhere + L"\\gone", REG_SZ},
        {L"DisplayIcon", other + L"\\app.exe,0", REG_SZ}},
       other},
      // The folder named only as an argument of a system uninstaller.
      {"unquoted argument of a system uninstaller",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"UninstallString", std::wstring(windows) + L"\\unvise32.exe " + other + L"\\INSTALL.LOG",
         REG_SZ}},
       other},
      {"quoted file,Entry of RunDll32",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"UninstallString", L"RunDll32.exe \"" + other + L"\\uninst.dll\",Uninstall", REG_SZ}},
       other},
      {"location in the namespace spelling",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"InstallLocation", L"\\\\?\\" + other, REG_SZ}},
       other},
      {"uninstall command in the object spelling",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"UninstallString", L"\"\\??\\" + other + L"\\u.exe\" /S", REG_SZ}},
       other},
      // Through a link into the install folder: a machine list's path as the system resolves
      // it; a user's is never followed through a link, so its place is unknown.
      {"machine location through a link",
       HKEY_LOCAL_MACHINE,
       machineEntry,
       {{L"InstallLocation", into + L"\\Other App", REG_SZ}},
       other},
      {"user's location through a link",
       HKEY_CURRENT_USER,
       userEntry,
       {{L"InstallLocation", into + L"\\Other App", REG_SZ}},
       other,
       L"another program's folder lies behind a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLegacy(L"2.0.3");
    tw_test::MakeFolders(c.folder);
    ASSERT_TRUE(WriteTextFile(c.folder + L"\\data.db", "another program's data"));
    ASSERT_TRUE(
        tw_test::SetRegString(HKEY_LOCAL_MACHINE, firstEntry, kLocation.c_str(), elsewhere));
    ASSERT_TRUE(WriteEntry(c.root, c.key, c.values));
    MakeShortcut(install_ + L"\\VoltMira.exe");

    tw_test::TracedRun run = RunSetup();

    std::vector<std::wstring> removal = ShortcutTraces();
    removal.push_back(L"RemoveFolder, ignore \"" + install_ + L"\" folder: " + c.why + L"\n");
    EXPECT_EQ(ExpectedTraces(removal), FromRemoval(run.traces));
    ExpectInstallationUntouched();
    EXPECT_TRUE(FileExists(c.folder + L"\\data.db"));
    EXPECT_FALSE(FileExists(StoredShortcut()));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));

    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    tw_test::DeleteRegTree(c.root, c.key);
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, firstEntry);
    CleanUp();
    DeleteFileW(recorder_.logPath().c_str());
    opens_ = 0;
  }
  SetEnvironmentVariableW(L"TW_LEGACY_APPS", nullptr);
  tw_test::RemoveTree(elsewhere);
  tw_test::StartUnix(L"/bin/rm", L"-f \"" + tw_test::UnixPath(into) + L"\"");
  tw_test::WaitFor([&] { return GetFileAttributesW(into.c_str()) == INVALID_FILE_ATTRIBUTES; });
  tw_test::RemoveTree(linkParent);
}

// Another product that the Windows Installer put inside the install folder: its uninstall entry
// names no folder (an empty location, "MsiExec.exe /I{code}"), only the Installer's records of
// its components do. A real package, installed and removed with msiexec.
TEST_F(LegacyUpgrade, InstallerProductInsideTheFolderIsSeenByItsComponents) {
  const std::wstring package = tw_test::WinPath(TARNWICK_OTHER_APP_MSI);
  const std::wstring data = install_ + L"\\Other App\\other.dat";
  InstallLegacy(L"2.0.3");
  ASSERT_EQ(0, RunProgram(L"msiexec.exe /i \"" + package + L"\" /qn"));
  ASSERT_TRUE(FileExists(data));
  MakeShortcut(install_ + L"\\VoltMira.exe");

  tw_test::TracedRun run = RunSetup();

  std::vector<std::wstring> removal = ShortcutTraces();
  removal.push_back(L"RemoveFolder, ignore \"" + install_ +
                    L"\" folder: holds another program's folder\n");
  EXPECT_EQ(ExpectedTraces(removal), FromRemoval(run.traces));
  ExpectInstallationUntouched();
  EXPECT_TRUE(FileExists(data));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));

  // The same package listed as the product itself (its entry, under its product code, with the
  // product's display name): its components are the product's own, and the folder goes.
  const std::wstring code = kUninstall + L"\\{6A1E9D35-2C47-4B80-9F16-D3E5A7C2B981}";
  ASSERT_TRUE(tw_test::SetRegString(HKEY_LOCAL_MACHINE, code, L"DisplayName", L"Orvane Volt Mira"));
  tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
  InstallLegacy(L"2.0.3");
  MakeShortcut(install_ + L"\\VoltMira.exe");
  run = RunSetup();
  EXPECT_EQ(ExpectedTraces(ShortcutTraces()), FromRemoval(run.traces));
  EXPECT_FALSE(FolderExists(install_));
  RunProgram(L"msiexec.exe /x \"" + package + L"\" /qn");  // its files are gone already
  tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, code);
}

// A stale entry of the product itself, listed before another program's entry, hides nothing:
// the list is read on past it, and the other program's folder inside refuses the folder.
TEST_F(LegacyUpgrade, StaleEntryOfTheProductListedFirstHidesNoOtherProgram) {
  // Listed after the product's own entry (which the lookup takes) and before the other.
  const std::wstring stale = kEntry + L" Stale";
  const std::wstring other = kUninstall + L"\\ZZZ Other App";
  InstallLegacy(L"2.0.3");
  tw_test::MakeFolders(install_ + L"\\Other App");
  ASSERT_TRUE(
      tw_test::SetRegString(HKEY_LOCAL_MACHINE, stale, L"DisplayName", L"Orvane Volt Mira"));
  ASSERT_TRUE(tw_test::SetRegString(HKEY_LOCAL_MACHINE, other, L"DisplayName", L"Other App"));
  ASSERT_TRUE(tw_test::SetRegString(HKEY_LOCAL_MACHINE, other, L"InstallLocation",
                                    install_ + L"\\Other App"));
  MakeShortcut(install_ + L"\\VoltMira.exe");

  tw_test::TracedRun run = RunSetup();

  std::vector<std::wstring> removal = ShortcutTraces();
  removal.push_back(L"RemoveFolder, ignore \"" + install_ +
                    L"\" folder: holds another program's folder\n");
  EXPECT_EQ(ExpectedTraces(removal), FromRemoval(run.traces));
  ExpectInstallationUntouched();
  tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, stale);
  tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, other);
}

// The Installer's records of components, per machine and per user: a file of another product
// inside the folder refuses it, one of the product itself (a code its entries are named by) or a
// registry key does not.
TEST_F(LegacyUpgrade, ComponentsCountUnlessTheyAreTheProductsOwn) {
  const std::wstring userData =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
  const std::wstring component = L"\\Components\\0F1E2D3C4B5A69788796A5B4C3D2E1F0";
  // {6A1E9D35-2C47-4B80-9F16-D3E5A7C2B981} in the Installer's packed form.
  const std::wstring packed = L"53D9E1A674C208B4F9613D5E7A2C9B18";
  const std::wstring stale = kUninstall + L"\\{6A1E9D35-2C47-4B80-9F16-D3E5A7C2B981}";
  const struct {
    const char* name;
    std::wstring account;
    std::wstring product;
    std::wstring keyPath;    // below the install folder, or a registry key's
    bool own;                // an entry of the product is named by the product code
    const wchar_t* why;      // null: the folder goes
    bool lowerCase = false;  // that entry's name in lower case (any letter case names a key)
  } cases[] = {
      {"another product's file", L"S-1-5-18", packed, L"\\Other App\\other.dat", false,
       L"holds another program's folder"},
      {"another user's product's file", L"S-1-5-21-9-9-9-1011", packed, L"\\Other App\\", false,
       L"holds another program's folder"},
      {"the product's own file", L"S-1-5-18", packed, L"\\VoltMira.exe", true, nullptr},
      {"the product's own file, its entry named in lower case", L"S-1-5-18", packed,
       L"\\VoltMira.exe", true, nullptr, true},
      {"a registry key", L"S-1-5-18", L"00000000000000000000000000000000",
       L"01:\\Software\\Orvane\\", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLegacy(L"2.0.3");
    tw_test::MakeFolders(install_ + L"\\Other App");
    const std::wstring path = c.keyPath[0] == L'\\' ? install_ + c.keyPath : c.keyPath;
    const std::wstring key = userData + L"\\" + c.account + component;
    ASSERT_TRUE(tw_test::SetRegString(HKEY_LOCAL_MACHINE, key, c.product.c_str(), path, REG_SZ,
                                      KEY_WOW64_64KEY));
    std::wstring ownEntry = stale;
    if (c.lowerCase) CharLowerBuffW(&ownEntry[kUninstall.size()], static_cast<DWORD>(39));
    if (c.own) {
      ASSERT_TRUE(
          tw_test::SetRegString(HKEY_LOCAL_MACHINE, ownEntry, L"DisplayName", L"Orvane Volt Mira"));
    }
    MakeShortcut(install_ + L"\\VoltMira.exe");

    tw_test::TracedRun run = RunSetup();

    std::vector<std::wstring> removal = ShortcutTraces();
    if (c.why != nullptr)
      removal.push_back(L"RemoveFolder, ignore \"" + install_ + L"\" folder: " + c.why + L"\n");
    EXPECT_EQ(ExpectedTraces(removal), FromRemoval(run.traces));
    EXPECT_EQ(c.why != nullptr, FolderExists(install_));

    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    tw_test::DeleteRegTree(
        HKEY_LOCAL_MACHINE,
        userData + L"\\" + c.account + (c.account == L"S-1-5-18" ? component : std::wstring()),
        KEY_WOW64_64KEY);
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, stale);
    CleanUp();
    DeleteFileW(recorder_.logPath().c_str());
    opens_ = 0;
  }
}

// An entry of the other width's view is expanded as its own program sees it: %ProgramFiles% in
// the 64-bit view is the 64-bit folder also for the 32-bit Setup (and the other way round for
// the 64-bit build).
TEST_F(LegacyUpgrade, OtherViewsEntryIsExpandedWithItsOwnProgramFolders) {
  const bool wide = sizeof(void*) == 8;
  wchar_t folder[MAX_PATH] = {};
  ASSERT_NE(
      0u, GetEnvironmentVariableW(wide ? L"ProgramFiles(x86)" : L"ProgramW6432", folder, MAX_PATH));
  const std::wstring otherEntry = kUninstall + L"\\TarnwickOtherWidth";
  install_ = std::wstring(folder) + L"\\Orvane Volt Mira Wide";
  InstallLegacy(L"2.0.3");
  const std::wstring other = install_ + L"\\Other App";
  tw_test::MakeFolders(other);
  ASSERT_TRUE(WriteTextFile(other + L"\\data.db", "another program's data"));
  ASSERT_TRUE(tw_test::SetRegString(HKEY_LOCAL_MACHINE, otherEntry, L"InstallLocation",
                                    L"%ProgramFiles%\\Orvane Volt Mira Wide\\Other App",
                                    REG_EXPAND_SZ, tw_test::kOtherView));
  MakeShortcut(install_ + L"\\VoltMira.exe");

  tw_test::TracedRun run = RunSetup();

  std::vector<std::wstring> removal = ShortcutTraces();
  removal.push_back(L"RemoveFolder, ignore \"" + install_ +
                    L"\" folder: holds another program's folder\n");
  EXPECT_EQ(ExpectedTraces(removal), FromRemoval(run.traces));
  ExpectInstallationUntouched();
  EXPECT_TRUE(FileExists(other + L"\\data.db"));
  tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, otherEntry, tw_test::kOtherView);
}

// Setup's own folder keeps Setup and its package: a folder that is or holds either is refused
// (rows of TargetsThatNameNoRemovableFolderRemoveNothingThere), while one merely below Setup's
// folder goes, also when Setup runs from a drive's root.
TEST_F(LegacyUpgrade, FolderBelowSetupsFolderGoesWhenItHoldsNeitherSetupNorItsPackage) {
  const std::wstring kRootSetup = L"C:\\Setup.exe";
  const struct {
    const char* name;
    std::wstring setup;   // where Setup runs from
    std::wstring folder;  // the product's folder
  } cases[] = {
      {"Setup at the drive's root", kRootSetup, install_},
      {"product folder below Setup's", setup_, media_ + L"\\Orvane Volt Mira"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring media = c.setup.substr(0, c.setup.rfind(L'\\'));
    if (c.setup == kRootSetup) {
      ASSERT_TRUE(CopyFileW(setup_.c_str(), kRootSetup.c_str(), FALSE));
      tw_test::MakeFolders(L"C:\\data");
      ASSERT_TRUE(WriteTextFile(L"C:\\data\\409.msi", "sample package"));
    }
    install_ = c.folder;
    InstallLegacy(L"2.0.3");
    MakeShortcut(install_ + L"\\VoltMira.exe");

    ++opens_;
    tw_test::TracedRun run = tw_test::RunTraced(L"\"" + c.setup + L"\" /qn", media + L"\\", 120000);
    EXPECT_TRUE(run.ended);

    std::vector<std::wstring> expected = {kTag + L"Remove InstallShield-based package"};
    for (const std::wstring& line : ShortcutTraces()) expected.push_back(kTag + line);
    expected.push_back(kTag + L"Install new version\n");
    expected.push_back(kTag + L"Try to launch " + media + L"\\data\\409.msi\n");
    EXPECT_EQ(expected, FromRemoval(run.traces));
    EXPECT_FALSE(FolderExists(install_));
    EXPECT_TRUE(FileExists(c.setup));
    EXPECT_TRUE(FileExists(media + L"\\data\\409.msi"));

    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    CleanUp();
    DeleteFileW(recorder_.logPath().c_str());
    opens_ = 0;
    if (c.setup == kRootSetup) {
      DeleteFileW(kRootSetup.c_str());
      tw_test::RemoveTree(L"C:\\data");
    }
  }
}

// What the proof cannot look at refuses the folder, with the reason traced; only "not found" is
// absent. Wine opens every folder of the prefix: the removal's table of system calls
// (removal_calls_internal.h) answers the open of the other program's folder by its path instead,
// as Windows does for a folder that only SYSTEM may read. The proof runs in this test program,
// and looks with the rights the removal uses (the backup privilege enabled at that open).
namespace {
tw::RemovalCalls g_systemCalls;
LONG g_answer = 0;
bool g_asked = false;
bool g_backupEnabled = false;

bool BackupEnabled() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BYTE buffer[4096];
  DWORD bytes = 0;
  LUID backup;
  bool enabled = false;
  if (GetTokenInformation(token, TokenPrivileges, buffer, sizeof(buffer), &bytes) &&
      LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &backup)) {
    const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer);
    for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
      const LUID& luid = list->Privileges[i].Luid;
      if (luid.LowPart == backup.LowPart && luid.HighPart == backup.HighPart)
        enabled = (list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  CloseHandle(token);
  return enabled;
}

// Sets one privilege of the process token while it lives, then puts back what it found.
class PrivilegeSwitch {
 public:
  PrivilegeSwitch(const wchar_t* name, bool enable) {
    TOKEN_PRIVILEGES wanted = {1, {{{0, 0}, enable ? SE_PRIVILEGE_ENABLED : 0u}}};
    DWORD bytes = 0;
    changed_ =
        OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token_) &&
        LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token_, FALSE, &wanted, sizeof(previous_), &previous_, &bytes);
  }
  ~PrivilegeSwitch() {
    if (changed_ && previous_.PrivilegeCount > 0)
      AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
    if (token_ != nullptr) CloseHandle(token_);
  }

 private:
  HANDLE token_ = nullptr;
  bool changed_ = false;
  TOKEN_PRIVILEGES previous_ = {};
};

NTSTATUS NTAPI AnsweringCreate(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                               PIO_STATUS_BLOCK io, PLARGE_INTEGER size, ULONG fileAttributes,
                               ULONG share, ULONG disposition, ULONG options, PVOID ea,
                               ULONG eaBytes) {
  const std::wstring name(object->ObjectName->Buffer, object->ObjectName->Length / sizeof(wchar_t));
  const std::wstring suffix = L"\\Other App";
  if (object->RootDirectory == nullptr && name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    g_asked = true;
    g_backupEnabled = BackupEnabled();
    return g_answer;
  }
  return g_systemCalls.NtCreateFile(handle, access, object, io, size, fileAttributes, share,
                                    disposition, options, ea, eaBytes);
}
}  // namespace

TEST_F(LegacyUpgrade, ListedFolderThatCannotBeOpenedRefusesTheFolder) {
  const std::wstring other = install_ + L"\\Other App";
  const std::wstring otherEntry = kUninstall + L"\\TarnwickOther";
  const struct {
    const char* name;
    LONG status;
    const wchar_t* why;  // null: absent, the folder goes
  } cases[] = {
      {"access denied", static_cast<LONG>(0xC0000022),
       L"another program's folder cannot be read (0xC0000022)"},
      {"sharing violation", static_cast<LONG>(0xC0000043),
       L"another program's folder cannot be read (0xC0000043)"},
      {"not found", static_cast<LONG>(0xC0000034), nullptr},
      {"path not found", static_cast<LONG>(0xC000003A), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLegacy(L"2.0.3");
    tw_test::MakeFolders(other);
    ASSERT_TRUE(WriteTextFile(other + L"\\data.db", "another program's data"));
    ASSERT_TRUE(tw_test::SetRegString(HKEY_LOCAL_MACHINE, otherEntry, L"InstallLocation", other));
    MakeShortcut(install_ + L"\\VoltMira.exe");
    g_systemCalls = tw::SystemRemovalCalls();
    tw::RemovalCalls calls = g_systemCalls;
    calls.NtCreateFile = &AnsweringCreate;
    g_answer = c.status;
    g_asked = g_backupEnabled = false;
    {
      // Disabled to begin with, so that the proof's own enabling shows.
      PrivilegeSwitch backup(SE_BACKUP_NAME, false);
      tw::internal::UseRemovalCalls(&calls);
      tw_test::TraceCapture capture;
      RemoveLegacyPackage(kEntry.c_str());
      tw::internal::UseRemovalCalls(nullptr);
      std::vector<std::wstring> expected;
      for (const std::wstring& line : ShortcutTraces()) expected.push_back(kTag + line);
      if (c.why != nullptr)
        expected.push_back(kTag + L"RemoveFolder, ignore \"" + install_ + L"\" folder: " + c.why +
                           L"\n");
      EXPECT_EQ(expected, capture.lines());
    }
    EXPECT_TRUE(g_asked);
    EXPECT_TRUE(g_backupEnabled);
    EXPECT_EQ(c.why != nullptr, FileExists(other + L"\\data.db"));
    EXPECT_EQ(c.why != nullptr, FileExists(install_ + L"\\VoltMira.exe"));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, otherEntry);
    CleanUp();
  }
}

// The product's own entry is read as the system's tools read it: a quoted location names the
// install folder, a missing one asks nothing, and an older entry of the product naming the same
// folder is no other program's. A location that is there but cannot be read as a path refuses
// the folder, at the room's edge as for any other type.
TEST_F(LegacyUpgrade, ProductsOwnEntryDecidesWhenItCanBeRead) {
  const std::wstring staleEntry = kEntry + L"Stale";
  const std::wstring longest = install_ + L"\\" + std::wstring(1023 - install_.size() - 1, L'x');
  const std::wstring tooLong = longest + L"x";
  struct Case {
    const char* name;
    std::vector<ListedValue> values;  // the own entry's location; none: the value is deleted
    const wchar_t* why;               // the refusal, null where the folder goes
    bool stale;                       // an older entry of the product names the folder too
  } cases[] = {
      {"location quoted", {{L"InstallLocation", L"\"" + install_ + L"\"", REG_SZ}}, nullptr},
      {"no location", {}, nullptr},
      {"stale second entry", {{L"InstallLocation", install_, REG_SZ}}, nullptr, true},
      {"location of 1,023 characters",
       {{L"InstallLocation", longest, REG_SZ}},
       L"not the install location"},
      {"location of 1,024 characters",
       {{L"InstallLocation", tooLong, REG_SZ}},
       L"the install location cannot be read"},
      {"location as REG_MULTI_SZ",
       {{L"InstallLocation", install_, REG_MULTI_SZ}},
       L"the install location cannot be read"},
      {"location as REG_BINARY",
       {{L"InstallLocation", install_, REG_BINARY}},
       L"the install location cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLegacy(L"2.0.3");
    tw_test::DeleteRegValue(HKEY_LOCAL_MACHINE, kEntry, L"InstallLocation");
    ASSERT_TRUE(WriteEntry(HKEY_LOCAL_MACHINE, kEntry, c.values));
    if (c.stale) {
      ASSERT_TRUE(WriteEntry(HKEY_LOCAL_MACHINE, staleEntry,
                             {{L"DisplayName", L"Orvane Volt Mira", REG_SZ},
                              {L"DisplayVersion", L"1.0.0", REG_SZ},
                              {L"InstallLocation", install_, REG_SZ}}));
    }
    MakeShortcut(install_ + L"\\VoltMira.exe");

    tw_test::TracedRun run = RunSetup();

    std::vector<std::wstring> removal = ShortcutTraces();
    if (c.why != nullptr) {
      removal.push_back(L"RemoveFolder, ignore \"" + install_ + L"\" folder: " + c.why + L"\n");
    }
    EXPECT_EQ(ExpectedTraces(removal), FromRemoval(run.traces));
    if (c.why != nullptr)
      ExpectInstallationUntouched();
    else
      EXPECT_FALSE(FolderExists(install_));
    EXPECT_FALSE(FileExists(StoredShortcut()));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));

    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, staleEntry);
    CleanUp();
    DeleteFileW(recorder_.logPath().c_str());
    opens_ = 0;
  }
}

// Shortcuts that give no usable target: the installation, its Run values and its logon task
// stay; the shortcut itself and the uninstall entry still go.
TEST_F(LegacyUpgrade, ShortcutWithoutUsableTargetIsStillDeleted) {
  struct Case {
    const char* name;
    std::string contents;  // the file's bytes, when it is no shortcut at all
    size_t targetChars;    // else: a stored target of this length in the install folder
  } cases[] = {
      {"not a shortcut", "this is no shell link", 0},
      {"truncated header", std::string("\x4c\0\0\0", 4), 0},
      // One more than the 1,023 characters a target may have: it could only be read cut.
      {"target of 1,024 characters", "", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallLegacy(L"2.0.3");
    tw_test::MakeFolders(utility_);
    if (c.targetChars == 0) {
      ASSERT_TRUE(WriteTextFile(StoredShortcut(), c.contents));
    } else {
      const std::string folder = Narrow(install_) + "\\";
      ASSERT_TRUE(WriteRawShortcut(StoredShortcut(),
                                   folder + std::string(c.targetChars - folder.size(), 'v')));
    }

    tw_test::TracedRun run = RunSetup();

    EXPECT_EQ(ExpectedTraces(ShortcutTraces()), FromRemoval(run.traces));
    ExpectInstallationUntouched();
    EXPECT_TRUE(FileExists(TaskFile()));
    for (const wchar_t* name : kRunValues)
      EXPECT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, kRun, name)) << Narrow(name);
    EXPECT_FALSE(FileExists(StoredShortcut()));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));

    tw_test::WaitFor([&] { return recorder_.runs().size() >= opens_; });
    CleanUp();
  }
}

TEST_F(LegacyUpgrade, TargetOfTheLongestLengthIsUsedWhole) {
  // 1,023 characters: an install folder of about a thousand characters (deep below Program
  // Files), a backslash and the program, which it holds. The whole folder goes, also what lies
  // in it past 1,024 characters (the driver at 1,035, a nested file at 1,027, read-only ones).
  InstallLegacy(L"2.0.3");
  tw_test::MakeFolders(utility_);
  const std::wstring program = L"VoltMira.exe";
  std::wstring deep = install_;
  for (wchar_t letter : {L'a', L'b', L'c', L'd'}) deep += L"\\" + std::wstring(200, letter);
  deep += L"\\" + std::wstring(1023 - deep.size() - 2 - program.size(), L'e');
  const std::wstring target = deep + L"\\" + program;
  ASSERT_EQ(1023u, target.size());
  ASSERT_EQ(1010u, deep.size());
  tw_test::MakeFolders(deep + L"\\bin");
  tw_test::MakeFolders(deep + L"\\drivers\\x64");
  tw_test::MakeFolders(deep + L"\\sub\\deeper");
  const std::wstring driver = deep + L"\\drivers\\x64\\Ferrolyn.sys";
  const std::wstring nested = deep + L"\\sub\\deeper\\f.txt";
  ASSERT_EQ(1035u, driver.size());
  ASSERT_EQ(1027u, nested.size());
  ASSERT_TRUE(WriteTextFile(target, "tray program"));
  ASSERT_TRUE(WriteTextFile(deep + L"\\bin\\x.dll", "x"));
  ASSERT_TRUE(WriteTextFile(driver, "driver"));
  ASSERT_TRUE(WriteTextFile(nested, "x"));
  for (const std::wstring& file : {driver, nested})
    SetFileAttributesW((L"\\\\?\\" + file).c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(WriteRawShortcut(StoredShortcut(), Narrow(target)));
  tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"InstallLocation", deep);

  tw_test::TracedRun run = RunSetup();

  EXPECT_EQ(ExpectedTraces(ShortcutTraces()), FromRemoval(run.traces));
  EXPECT_FALSE(FolderExists(deep));
  EXPECT_TRUE(FolderExists(deep.substr(0, deep.rfind(L'\\'))));  // only the folder it names
  EXPECT_FALSE(FileExists(TaskFile()));
  EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, kRun, L"VoltMiraTray"));
  EXPECT_FALSE(FileExists(StoredShortcut()));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
}

TEST_F(LegacyUpgrade, WithoutShortcutOnlyTheUninstallEntryGoes) {
  InstallLegacy(L"2.0.3");

  tw_test::TracedRun run = RunSetup();

  EXPECT_EQ(ExpectedTraces({L"szLnk = " + utility_ + L"\\Volt Mira.Lnk\n"}),
            FromRemoval(run.traces));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
  ExpectInstallationUntouched();
  EXPECT_TRUE(FileExists(TaskFile()));
  for (const wchar_t* name : kRunValues)
    EXPECT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, kRun, name)) << Narrow(name);
  ExpectPackageOpened();
}

// ---- In process: paths that do not fit, key paths that name nothing -----------------------

std::wstring g_programsFolder;

BOOL WINAPI FakeProgramsFolder(HWND, LPWSTR path, int, BOOL) {
  if (g_programsFolder.empty()) return FALSE;
  lstrcpynW(path, g_programsFolder.c_str(), MAX_PATH);
  return TRUE;
}

// The shortcut's path (the Programs folder and "\\Orvane Utility\\Volt Mira.Lnk") has room for 259
// characters and its terminator. One of 259 is acted upon (the shortcut goes); a longer one (260,
// or 279 from a Programs folder of 250) is not: nothing is traced, not even the path, cut, and the
// shortcut, the program and the Run value stay. The uninstall entry goes either way.
TEST(RemoveLegacyPackage, ShortcutPathIsActedUponOnlyWhereItFitsItsRoom) {
  // Only the uninstall entry may go: this HKLM is a scratch key.
  tw_test::ScopedMachineKeyOverride machine(L"legacy_removal");
  const std::wstring entry = kUninstall + L"\\TarnwickLegacy";
  const std::wstring tail = L"\\Orvane Utility\\Volt Mira.Lnk";
  const std::wstring base = L"C:\\tw_test\\lr_long";
  const std::wstring install = tw_test::ScratchFolder(L"lr_long_install");
  const struct {
    size_t shortcutChars;
    bool actedUpon;
  } cases[] = {{279, false}, {260, false}, {259, true}};
  // The shell reports the long folder (a narrow substitute: the prefix's own is short).
  tw_test::ScopedImportHook hook("SHELL32.dll", "SHGetSpecialFolderPathW",
                                 reinterpret_cast<void*>(&FakeProgramsFolder));
  ASSERT_TRUE(hook.installed());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcutChars);
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, entry, L"DisplayName", L"Orvane Volt Mira");
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, kRun, L"VoltMiraTray", L"x");
    g_programsFolder =
        base + L"\\" + std::wstring(c.shortcutChars - tail.size() - base.size() - 1, L'p');
    const std::wstring shortcut = g_programsFolder + tail;
    ASSERT_EQ(c.shortcutChars, shortcut.size());
    tw_test::RemoveTree(base);
    tw_test::MakeFolders(g_programsFolder + L"\\Orvane Utility");
    WriteTextFile(install + L"\\VoltMira.exe", "x");
    ASSERT_TRUE(WriteRawShortcut(shortcut, Narrow(install) + "\\VoltMira.exe"));
    {
      tw_test::TraceCapture capture;
      RemoveLegacyPackage(entry.c_str());
      if (!c.actedUpon) EXPECT_TRUE(capture.lines().empty());
    }
    EXPECT_EQ(!c.actedUpon, FileExists(shortcut));
    if (!c.actedUpon) {
      EXPECT_TRUE(FileExists(install + L"\\VoltMira.exe"));
      EXPECT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, kRun, L"VoltMiraTray"));
    }
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, entry));
  }
  tw_test::RemoveTree(base);
  tw_test::RemoveTree(install);
}

// Setup's folder as the approval is given it: where Setup cannot tell it, no install folder can
// be shown not to hold it, and the folder stays, refused with its reason; a drive's root ("C:",
// as the program's folder is read for E:\\Setup.exe) is the root itself, not the drive's current
// folder (here inside the install folder), and holds nothing the folder could hold. The shortcut
// and the uninstall entry go either way.
TEST(RemoveLegacyPackage, SetupsFolderAsTheApprovalIsGivenIt) {
  tw_test::ScopedMachineKeyOverride machine(L"legacy_removal_setup_folder");
  const std::wstring entry = kUninstall + L"\\TarnwickLegacy";
  g_programsFolder = tw_test::ScratchFolder(L"lr_setup_programs");
  const std::wstring shortcut = g_programsFolder + L"\\Orvane Utility\\Volt Mira.Lnk";
  tw_test::MakeFolders(g_programsFolder + L"\\Orvane Utility");
  const std::wstring install = tw_test::ScratchFolder(L"lr_setup_install");
  tw_test::ScopedImportHook hook("SHELL32.dll", "SHGetSpecialFolderPathW",
                                 reinterpret_cast<void*>(&FakeProgramsFolder));
  ASSERT_TRUE(hook.installed());
  wchar_t current[MAX_PATH];
  ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH, current));

  const struct {
    const wchar_t* setupFolder;
    bool stays;
  } cases[] = {
      {nullptr, true},
      {L"C:", false},
      {L"C:\\tw_test\\lr_setup_media", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setupFolder != nullptr ? Narrow(c.setupFolder) : "unknown");
    tw_test::MakeFolders(install + L"\\sub");
    ASSERT_TRUE(WriteTextFile(install + L"\\VoltMira.exe", "x"));
    ASSERT_TRUE(WriteRawShortcut(shortcut, Narrow(install) + "\\VoltMira.exe"));
    tw_test::SetRegString(HKEY_LOCAL_MACHINE, entry, L"DisplayName", L"Orvane Volt Mira");
    InstalledProduct product = {};
    lstrcpynW(product.keyPath, entry.c_str(), kUninstallKeyPathChars);
    ASSERT_TRUE(SetCurrentDirectoryW((install + L"\\sub").c_str()));
    tw_test::TraceCapture capture;
    ::RemoveLegacyPackage(product, c.setupFolder, nullptr);
    SetCurrentDirectoryW(current);
    const std::wstring refusal =
        kTag + L"RemoveFolder, ignore \"" + install + L"\" folder: Setup's folder unknown\n";
    const std::vector<std::wstring> lines = capture.lines();
    EXPECT_EQ(c.stays, std::find(lines.begin(), lines.end(), refusal) != lines.end());
    EXPECT_EQ(c.stays, FileExists(install + L"\\VoltMira.exe"));
    EXPECT_FALSE(FileExists(shortcut));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, entry));
  }
  tw_test::RemoveTree(g_programsFolder);
  tw_test::RemoveTree(install);
}

TEST(RemoveLegacyPackage, EmptyOrMissingKeyPathDeletesNoKey) {
  tw_test::ScopedMachineKeyOverride machine(L"legacy_removal_empty");
  tw_test::SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayName", L"Orvane Volt Mira");
  tw_test::SetRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Other", L"Value", L"x");
  g_programsFolder.clear();  // no programs folder: straight to the uninstall entry
  tw_test::ScopedImportHook hook("SHELL32.dll", "SHGetSpecialFolderPathW",
                                 reinterpret_cast<void*>(&FakeProgramsFolder));
  ASSERT_TRUE(hook.installed());
  RemoveLegacyPackage(L"");
  RemoveLegacyPackage(nullptr);
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Other"));
}

}  // namespace
