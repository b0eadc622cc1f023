// The folders RemoveFolder refuses and those it removes: short paths, system and shared areas
// and profiles however they are spelt or reached, and the paths it accepts.
#include "tests/removal/simulated_volume.h"

#include <shlobj.h>

namespace removal_test {

TEST(RemoveFolderPaths, ShortPathsAreRefusedWithTheTrace) {
  for (const wchar_t* path : {L"", L"C:", L"C:\\", L"abc"}) {
    SCOPED_TRACE(Narrow(path));
    Attempt attempt = AttemptRemoval(path);
    EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + path + L"\" folder\n"},
              attempt.traces);
    EXPECT_TRUE(attempt.calls.empty());
  }
  Attempt none = AttemptRemoval(nullptr);
  EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"\" folder\n"}, none.traces);
  EXPECT_TRUE(none.calls.empty());
}

TEST(RemoveFolderPaths, FourCharacterPathIsProcessed) {
  PrivilegeSnapshot privileges;
  const std::wstring folder = L"C:\\t";
  tw_test::RemoveTree(folder);
  tw_test::MakeFolders(folder + L"\\sub");
  ASSERT_TRUE(WriteTextFile(folder + L"\\sub\\f.txt", "x"));
  tw_test::TraceCapture capture;
  RemoveFolder(folder.c_str());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(FolderExists(folder));
  tw_test::RemoveTree(folder);
}

TEST(RemoveFolderPaths, SystemFoldersProfilesAndTheirParentsAreRefused) {
  wchar_t windows[MAX_PATH], system[MAX_PATH], wow64[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  GetSystemWow64DirectoryW(wow64, MAX_PATH);
  const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
  const std::wstring profile = ShellFolder(CSIDL_PROFILE);
  const std::wstring profiles = profile.substr(0, profile.rfind(L'\\'));
  std::wstring forward = programFiles;
  for (wchar_t& c : forward)
    if (c == L'\\') c = L'/';
  const std::vector<std::wstring> refused = {
      windows,
      system,
      wow64,
      programFiles,
      ShellFolder(CSIDL_PROGRAM_FILESX86),
      ShellFolder(CSIDL_PROGRAM_FILES_COMMON),
      ShellFolder(CSIDL_PROGRAM_FILES_COMMONX86),
      ShellFolder(CSIDL_COMMON_APPDATA),
      profiles,
      profile,
      profiles + L"\\tw_someone_else",  // any user's profile root
      Upper(windows) + L"\\",           // letter case, trailing backslash
      std::wstring(windows) + L"\\\\",
      std::wstring(system) + L"\\..",  // the Windows folder again
      forward,                         // forward slashes
      std::wstring(L"c:\\.\\") + (programFiles.c_str() + 3),
      L"C:\\.",  // the root, spelt longer than 3
      L"C:\\tw_test\\..",
  };
  for (const std::wstring& path : refused) {
    SCOPED_TRACE(Narrow(path));
    ASSERT_GT(path.size(), 3u);
    Attempt attempt = AttemptRemoval(path.c_str());
    EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + path + L"\" folder\n"},
              attempt.traces);
    EXPECT_TRUE(attempt.calls.empty());
  }
}

// Only plain drive paths are acted upon. Every other spelling is refused whatever it names, here
// the Windows folder, the drive root and an ordinary scratch folder; plain spellings are then
// compared as the platform resolves them (case, separators, "..", short names, trailing dots
// and spaces).
TEST(RemoveFolderPaths, OnlyPlainDrivePathsOfUnprotectedFoldersAreActedUpon) {
  wchar_t windowsBuffer[MAX_PATH];
  GetWindowsDirectoryW(windowsBuffer, MAX_PATH);
  const std::wstring windows = windowsBuffer;        // C:\windows
  const std::wstring inWindows = windows.substr(2);  // \windows
  const std::wstring scratch = L"C:\\tw_test\\fr_spelling";
  const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
  wchar_t volume[MAX_PATH] = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\";
  GetVolumeNameForVolumeMountPointW(L"C:\\", volume, MAX_PATH);

  struct Case {
    std::wstring path;
    bool removed;
  } cases[] = {
      // Namespaces, devices, shares, volumes: never plain.
      {L"\\\\?\\" + windows, false},
      {L"\\\\.\\" + windows, false},
      {L"\\??\\" + windows, false},
      {L"\\\\?\\UNC\\localhost\\C$" + inWindows, false},
      {L"\\\\localhost\\C$" + inWindows, false},
      {L"//localhost/C$" + inWindows, false},
      {std::wstring(volume) + inWindows.substr(1), false},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1" + inWindows, false},
      {L"\\\\?\\C:\\", false},
      {L"\\\\?\\C:", false},
      {L"\\\\?\\" + scratch, false},
      // Drive-relative, rooted without a drive, relative.
      {L"C:" + inWindows.substr(1), false},
      {L"C:tw_test\\fr_spelling", false},
      {inWindows, false},
      {scratch.substr(2), false},
      {L"tw_test\\fr_spelling", false},
      // Streams and wildcards.
      {scratch + L":stream", false},
      {scratch + L"::$INDEX_ALLOCATION", false},
      {L"C:\\tw_test\\fr_spell*", false},
      // Plain spellings of protected folders and of the root.
      {Upper(windows), false},
      {L"c:/" + windows.substr(3) + L"/system32", false},
      {L"C:\\tw_test\\.." + inWindows, false},
      {windows + L".", false},
      {windows + L" ", false},
      {windows + L". \\", false},
      {ShortName(programFiles), false},
      {L"C:\\tw_test\\..\\", false},
      {L"C:/.", false},
      // Plain spellings of the scratch folder: removed.
      {scratch, true},
      {L"c:/TW_TEST/fr_spelling/", true},
      {L"C:\\tw_test\\x\\..\\fr_spelling.", true},
  };
  ASSERT_NE(L"", ShortName(programFiles));
  ASSERT_NE(programFiles, ShortName(programFiles));
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    tw_test::MakeFolders(scratch + L"\\sub");
    ASSERT_TRUE(WriteTextFile(scratch + L"\\sub\\f.txt", "x"));
    if (c.removed) {
      PrivilegeSnapshot privileges;
      tw_test::TraceCapture capture;
      RemoveFolder(c.path.c_str());
      EXPECT_TRUE(capture.lines().empty());
      EXPECT_FALSE(FolderExists(scratch));
    } else {
      Attempt attempt = AttemptRemoval(c.path.c_str());
      EXPECT_EQ(
          std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + c.path + L"\" folder\n"},
          attempt.traces);
      EXPECT_TRUE(attempt.calls.empty());
      EXPECT_TRUE(FileExists(scratch + L"\\sub\\f.txt"));
    }
  }
  tw_test::RemoveTree(scratch);
}

// A plain path that reaches a protected folder through a link among its ancestors (as
// "C:\Documents and Settings\<user>" reaches a profile on Windows) is refused by the folder the
// system resolves it to. Here a real Unix link C:\tw_test\fr_alias leads to the profiles folder.
TEST(RemoveFolderPaths, LinkAmongTheAncestorsCannotLeadIntoAProtectedFolder) {
  const std::wstring profile = ShellFolder(CSIDL_PROFILE);
  const std::wstring profiles = profile.substr(0, profile.rfind(L'\\'));
  const std::wstring sentinel = profile + L"\\tw_fr_sentinel.txt";
  ASSERT_TRUE(WriteTextFile(sentinel, "in a profile"));
  const std::wstring alias = L"C:\\tw_test\\fr_alias";
  tw_test::MakeFolders(L"C:\\tw_test");
  RemoveScratch(alias);
  ASSERT_TRUE(MakeUnixLink(profiles, alias));
  const std::wstring spelt = alias + profile.substr(profile.rfind(L'\\'));
  ASSERT_TRUE(FileExists(spelt + L"\\tw_fr_sentinel.txt"));

  Attempt attempt = AttemptRemoval(spelt.c_str());

  EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + spelt + L"\" folder\n"},
            attempt.traces);
  EXPECT_TRUE(attempt.calls.empty());
  EXPECT_TRUE(FileExists(sentinel));
  RemoveScratch(alias);
  DeleteFileW(sentinel.c_str());
}

TEST(RemoveFolderPaths, FoldersBelowProgramFilesAndOnAnotherDriveAreProcessed) {
  const std::vector<std::wstring> accepted = {
      ShellFolder(CSIDL_PROGRAM_FILES) + L"\\tw_fr_legacy",
      ShellFolder(CSIDL_PROGRAM_FILESX86) + L"\\Orvane\\tw_fr_legacy",
      L"Z:\\tmp\\tw_fr_other_drive",  // the test run's scratch drive
  };
  PrivilegeSnapshot privileges;
  for (const std::wstring& folder : accepted) {
    SCOPED_TRACE(Narrow(folder));
    tw_test::RemoveTree(folder);
    tw_test::MakeFolders(folder + L"\\bin");
    ASSERT_TRUE(WriteTextFile(folder + L"\\bin\\VoltMira.exe", "x"));
    tw_test::TraceCapture capture;
    RemoveFolder(folder.c_str());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_FALSE(FolderExists(folder));
    tw_test::RemoveTree(folder);
  }
  tw_test::RemoveTree(ShellFolder(CSIDL_PROGRAM_FILESX86) + L"\\Orvane");
}

// A folder on a network volume is refused with its reason, and nothing below it is touched.
// The prefix's drive N: is marked "network" in Wine's drive settings (scripts/prefix.sh):
// GetDriveTypeW answers DRIVE_REMOTE for it, while its handles' device still says a local disk
// (Wine sets no FILE_REMOTE_DEVICE), so the drive type of the volume the final path names
// decides here, with no substitute. The other side, a local drive other than C:, is
// FoldersBelowProgramFilesAndOnAnotherDriveAreProcessed.
TEST(RemoveFolderPaths, FolderOnANetworkVolumeIsRefusedWithItsReason) {
  ASSERT_EQ(static_cast<UINT>(DRIVE_REMOTE), GetDriveTypeW(L"N:\\"))
      << "scripts/prefix.sh makes N: a network drive";
  const std::wstring folder = L"N:\\tw_fr_network";
  const std::wstring link = L"C:\\tw_test\\fr_netlink";  // a local folder's link to N:
  tw_test::RemoveTree(folder);
  RemoveScratch(link);
  tw_test::MakeFolders(folder + L"\\bin");
  ASSERT_TRUE(WriteTextFile(folder + L"\\bin\\VoltMira.exe", "x"));
  ASSERT_TRUE(MakeUnixLink(L"N:\\", link));

  // As spelt on the network drive, and through a link on a local drive: the volume the final
  // path names is the network drive's.
  for (const std::wstring& path : {folder, link + L"\\tw_fr_network"}) {
    SCOPED_TRACE(Narrow(path));
    const Attempt attempt = AttemptRemoval(path.c_str());
    EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + path +
                                        L"\" folder: a network volume\n"},
              attempt.traces);
    EXPECT_TRUE(attempt.calls.empty());
    EXPECT_TRUE(FileExists(folder + L"\\bin\\VoltMira.exe"));
  }
  RemoveScratch(link);
  tw_test::RemoveTree(folder);
}

// On Windows a share's handles (and a mapped drive's) report FILE_REMOTE_DEVICE among their
// device's characteristics; Wine's never do. The simulated volume reports it for every handle
// (VolumeSettings::remoteDevice).
TEST(RemoveFolderPaths, FolderWhoseDeviceIsRemoteIsRefusedWithItsReason) {
  const std::wstring folder = tw_test::ScratchFolder(L"fr_remote_device");
  ASSERT_TRUE(WriteTextFile(folder + L"\\VoltMira.exe", "x"));
  // Either answer of the handle tells the volume is remote: its device, or its final path
  // (which names the share a link on the local drive led to).
  for (bool device : {true, false}) {
    SCOPED_TRACE(device ? "remote device" : "final path on a share");
    VolumeSettings remote;
    remote.remoteDevice = device;
    remote.finalPathOnShare = !device;
    const Attempt attempt = AttemptRemoval(folder.c_str(), remote);

    EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + folder +
                                        L"\" folder: a network volume\n"},
              attempt.traces);
    EXPECT_TRUE(attempt.calls.empty());
    EXPECT_TRUE(FileExists(folder + L"\\VoltMira.exe"));
  }
  tw_test::RemoveTree(folder);
}

// A folder inside any system, shared or personal area is refused however it is spelt: as it
// is, with a trailing dot, by its short name, and through a link among its ancestors (which
// only the identities of the folder and its ancestors can see through).
TEST(RemoveFolderPaths, FoldersInsideProtectedAreasAreRefusedHoweverSpelt) {
  wchar_t buffer[MAX_PATH] = {};
  GetWindowsDirectoryW(buffer, MAX_PATH);
  const std::wstring windows = buffer;
  GetSystemDirectoryW(buffer, MAX_PATH);
  const std::wstring system = buffer;
  GetTempPathW(MAX_PATH, buffer);
  std::wstring temp = buffer;
  if (!temp.empty() && temp.back() == L'\\') temp.pop_back();
  const std::wstring profile = ShellFolder(CSIDL_PROFILE);
  const std::wstring profiles = profile.substr(0, profile.rfind(L'\\'));
  // A folder at the drive's root marked hidden and system, as System Volume Information is.
  const std::wstring hiddenSystem = L"C:\\tw_fr_hidden_system";
  tw_test::MakeFolders(hiddenSystem);
  ASSERT_TRUE(
      SetFileAttributesW(hiddenSystem.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  const bool keepsHiddenSystem = (GetFileAttributesW(hiddenSystem.c_str()) &
                                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) ==
                                 (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  const struct {
    const char* area;
    std::wstring folder;
  } areas[] = {
      {"Windows", windows},
      {"Fonts", ShellFolder(CSIDL_FONTS)},
      {"system folder", system},
      {"drivers", system + L"\\drivers"},
      {"Common Files", ShellFolder(CSIDL_PROGRAM_FILES_COMMON)},
      {"Common Files (x86)", ShellFolder(CSIDL_PROGRAM_FILES_COMMONX86)},
      {"ProgramData", ShellFolder(CSIDL_COMMON_APPDATA)},
      {"all-users Start menu", ShellFolder(CSIDL_COMMON_PROGRAMS)},
      {"profiles folder", profiles},
      {"profile", profile},
      {"Documents", ShellFolder(CSIDL_PERSONAL)},
      {"Desktop", ShellFolder(CSIDL_DESKTOPDIRECTORY)},
      {"AppData", ShellFolder(CSIDL_APPDATA)},
      {"Temp", temp},
      {"Public", profiles + L"\\Public"},
      {"hidden and system at the root", keepsHiddenSystem ? hiddenSystem : L""},
  };
  const std::wstring alias = L"C:\\tw_test\\fr_area_alias";
  tw_test::MakeFolders(L"C:\\tw_test");
  for (const auto& area : areas) {
    SCOPED_TRACE(area.area);
    if (area.folder.empty()) {
      ADD_FAILURE() << "this prefix keeps no hidden and system attributes on a folder";
      continue;
    }
    const std::wstring folder = area.folder + L"\\tw_fr_area";
    tw_test::MakeFolders(folder + L"\\sub");
    ASSERT_TRUE(WriteTextFile(folder + L"\\sub\\sentinel.txt", "must stay"));
    RemoveScratch(alias);
    ASSERT_TRUE(MakeUnixLink(area.folder, alias));
    std::vector<std::wstring> spellings = {folder, folder + L".", alias + L"\\tw_fr_area"};
    const std::wstring shortName = ShortName(folder);
    if (!shortName.empty() && shortName != folder) spellings.push_back(shortName);
    for (const std::wstring& spelt : spellings) {
      SCOPED_TRACE(Narrow(spelt));
      Attempt attempt = AttemptRemoval(spelt.c_str());
      EXPECT_EQ(
          std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + spelt + L"\" folder\n"},
          attempt.traces);
      EXPECT_TRUE(attempt.calls.empty());
    }
    EXPECT_EQ("must stay", tw_test::ReadTextFile(folder + L"\\sub\\sentinel.txt"));
    RemoveScratch(alias);
    tw_test::RemoveTree(folder);
  }
  SetFileAttributesW(hiddenSystem.c_str(), FILE_ATTRIBUTE_NORMAL);
  tw_test::RemoveTree(hiddenSystem);
}

// The temporary folder is protected where the environment puts it, also outside every profile
// (TMP=C:\\Temp, as many machines have it).
TEST(RemoveFolderPaths, TemporaryFolderOutsideTheProfilesIsProtected) {
  const std::wstring temp = tw_test::ScratchFolder(L"fr_temp");
  tw_test::MakeFolders(temp + L"\\sub");
  ASSERT_TRUE(WriteTextFile(temp + L"\\sub\\f.txt", "must stay"));
  wchar_t saved[MAX_PATH] = {};
  const DWORD savedChars = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", temp.c_str()));
  const Attempt attempt = AttemptRemoval((temp + L"\\sub").c_str());
  SetEnvironmentVariableW(L"TMP", savedChars > 0 ? saved : nullptr);

  EXPECT_EQ(
      std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + temp + L"\\sub\" folder\n"},
      attempt.traces);
  EXPECT_TRUE(attempt.calls.empty());
  EXPECT_EQ("must stay", tw_test::ReadTextFile(temp + L"\\sub\\f.txt"));
  tw_test::RemoveTree(temp);
}

// Moves one of the running user's shell folders (a value of User Shell Folders) while it lives;
// the value it had comes back when it goes, also when a test ends early.
class ScopedUserShellFolder {
 public:
  ScopedUserShellFolder(const wchar_t* name, const std::wstring& path)
      : name_(name), saved_(tw_test::GetRegString(HKEY_CURRENT_USER, kKey, name)) {
    EXPECT_FALSE(saved_.empty());
    EXPECT_TRUE(tw_test::SetRegString(HKEY_CURRENT_USER, kKey, name, path, REG_EXPAND_SZ));
  }
  ~ScopedUserShellFolder() {
    tw_test::SetRegString(HKEY_CURRENT_USER, kKey, name_, saved_, REG_EXPAND_SZ);
  }
  ScopedUserShellFolder(const ScopedUserShellFolder&) = delete;
  ScopedUserShellFolder& operator=(const ScopedUserShellFolder&) = delete;

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  const wchar_t* name_;
  std::wstring saved_;
};

// A personal folder moved to a drive's root (Documents on D:\\) makes the whole drive personal:
// a folder anywhere on it is refused.
TEST(RemoveFolderPaths, PersonalFolderAtADrivesRootProtectsTheDrive) {
  const std::wstring folder = L"Z:\\tmp\\tw_fr_docs_root";
  tw_test::MakeFolders(folder + L"\\sub");
  ASSERT_TRUE(WriteTextFile(folder + L"\\sub\\f.txt", "must stay"));
  Attempt attempt;
  {
    const ScopedUserShellFolder documents(L"Personal", L"Z:\\");
    attempt = AttemptRemoval(folder.c_str());
  }

  EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + folder + L"\" folder\n"},
            attempt.traces);
  EXPECT_TRUE(attempt.calls.empty());
  EXPECT_EQ("must stay", tw_test::ReadTextFile(folder + L"\\sub\\f.txt"));
  tw_test::RemoveTree(folder);
}

// A personal folder whose place cannot be read (a folder above it refuses every open) but which
// exists on the folder's volume may lie inside the folder: reached through a link among its
// ancestors, so that no spelling shows it, the folder is refused and nothing in it changes.
TEST(RemoveFolderPaths, PersonalFolderOfUnknownPlaceOnTheVolumeRefusesTheFolder) {
  const std::wstring folder = tw_test::ScratchFolder(L"fr_unplaced");
  const std::wstring music = folder + L"\\inner\\Music";
  tw_test::MakeFolders(music);
  ASSERT_TRUE(WriteTextFile(folder + L"\\f.txt", "must stay"));
  const std::wstring alias = L"C:\\tw_test\\fr_unplaced_alias";
  RemoveScratch(alias);
  ASSERT_TRUE(MakeUnixLink(L"C:\\tw_test", alias));
  const std::wstring spelt = alias + L"\\fr_unplaced";
  Entry refusing{folder + L"\\inner"};
  refusing.refusesOpening = true;
  tw_test::TraceCapture capture;
  {
    const ScopedUserShellFolder musicFolder(L"My Music", music);
    SimulatedVolume volume({refusing});
    RemoveFolder(spelt.c_str());
  }

  EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + spelt + L"\" folder\n"},
            capture.lines());
  EXPECT_EQ("must stay", tw_test::ReadTextFile(folder + L"\\f.txt"));
  RemoveScratch(alias);
  tw_test::RemoveTree(folder);
}

// An install folder near the 1,024-character bound is placed and removed whole: the checks
// work on identities, not on a final path the platform answers only up to MAX_PATH.
TEST(RemoveFolderPaths, InstallFolderOfAboutAThousandCharactersIsRemovedCompletely) {
  PrivilegeSnapshot privileges;
  const std::wstring base = L"C:\\tw_test\\fr_deep";
  tw_test::RemoveTree(base);
  std::wstring folder = base;
  for (wchar_t letter : {L'a', L'b', L'c', L'd'}) folder += L"\\" + std::wstring(200, letter);
  folder += L"\\" + std::wstring(990 - folder.size() - 1, L'e');
  ASSERT_EQ(990u, folder.size());
  tw_test::MakeFolders(folder + L"\\bin");
  ASSERT_TRUE(WriteTextFile(folder + L"\\VoltMira.exe", "x"));
  ASSERT_TRUE(WriteTextFile(folder + L"\\bin\\driver.sys", "x"));
  SetFileAttributesW((folder + L"\\bin\\driver.sys").c_str(), FILE_ATTRIBUTE_READONLY);

  tw_test::TraceCapture capture;
  RemoveFolder(folder.c_str());

  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(FolderExists(folder));
  EXPECT_TRUE(FolderExists(folder.substr(0, folder.rfind(L'\\'))));  // only the folder given
  tw_test::RemoveTree(base);
}

}  // namespace removal_test
