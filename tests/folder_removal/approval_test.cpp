// What a caller's approval sees of the folder RemoveFolderIf opened: where it lies against other
// folders, the files it holds, and that it stays the folder opened.
#include "tests/folder_removal/removal_fixture.h"

namespace removal_test {

// Where the opened folder lies against other folders: Setup's own (which must never be
// related), an install location (which must be the folder itself) and other programs' folders
// (which it must not hold).
TEST(OpenedFolder, PlacesOtherFoldersByIdentity) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_place");
  const std::wstring folder = base + L"\\Install Folder";
  tw_test::MakeFolders(folder + L"\\sub");
  tw_test::MakeFolders(base + L"\\beside");
  const std::wstring other = L"Z:\\tmp\\tw_fr_place_other";  // another volume
  tw_test::MakeFolders(other);
  wchar_t shortName[MAX_PATH] = {};
  ASSERT_NE(0u, GetShortPathNameW(folder.c_str(), shortName, MAX_PATH));
  ASSERT_NE(folder, std::wstring(shortName));

  struct Row {
    const char* name;
    std::wstring path;
    bool related;    // IsRelatedTo
    bool is;         // Is
    bool holdsOrIs;  // HoldsOrIs
  } rows[] = {
      {"drive root", L"C:\\", true, false, false},
      {"above", base, true, false, false},
      {"itself", folder, true, true, true},
      {"itself, trailing backslash and upper case", Upper(folder) + L"\\", true, true, true},
      {"itself, short name", shortName, true, true, true},
      {"below", folder + L"\\sub", true, false, true},
      {"beside", base + L"\\beside", false, false, false},
      {"another drive", other, false, false, false},
      // Cannot be placed: related (Setup's folder must be provably elsewhere), but held by no
      // one.
      {"missing", base + L"\\missing", true, false, false},
  };
  QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(row.related, opened.IsRelatedTo(row.path.c_str()));
      EXPECT_EQ(row.is, opened.Is(row.path.c_str()));
      EXPECT_EQ(row.holdsOrIs, opened.HoldsOrIs(row.path.c_str()));
    }
  });
  tw_test::RemoveTree(base);
  tw_test::RemoveTree(other);
}

TEST(OpenedFolder, HoldsOnlyARegularFileWithOneName) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_holds");
  const std::wstring folder = base + L"\\install";
  tw_test::MakeFolders(folder + L"\\AFolder.exe");
  tw_test::MakeFolders(base + L"\\outside");
  ASSERT_TRUE(WriteTextFile(folder + L"\\VoltMira.exe", "tray program"));
  ASSERT_TRUE(WriteTextFile(base + L"\\outside\\shared.exe", "another program"));
  ASSERT_TRUE(CreateHardLinkW((folder + L"\\Shared.exe").c_str(),
                              (base + L"\\outside\\shared.exe").c_str(), nullptr));
  ASSERT_TRUE(MakeUnixLink(base + L"\\outside\\shared.exe", folder + L"\\Linked.exe"));

  struct Row {
    const wchar_t* name;
    bool holds;
  } rows[] = {
      {L"VoltMira.exe", true},
      {L"VOLTMIRA.EXE", true},
      {L"Shared.exe", false},
      {L"AFolder.exe", false},
      {L"Linked.exe", false},
      {L"Missing.exe", false},
      {L"..\\outside\\shared.exe", false},
      {L"", false},
  };
  QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
    for (const Row& row : rows) {
      SCOPED_TRACE(Narrow(row.name));
      EXPECT_EQ(row.holds, opened.HoldsSingleNameFile(row.name));
    }
  });
  RemoveScratch(base);
}

// The folder's queries answer for the folder that was opened, never for one put in its place
// afterwards.
TEST(OpenedFolder, FolderSwappedInAtItsPathIsNotTheOneAsked) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_swap");
  const std::wstring folder = base + L"\\install";
  tw_test::MakeFolders(folder);
  ASSERT_TRUE(WriteTextFile(folder + L"\\readme.txt", "no program here"));

  bool swapped = false;
  QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
    // Moved aside; a folder that does hold the program takes its name.
    swapped = MoveFileW(folder.c_str(), (base + L"\\moved").c_str()) &&
              CreateDirectoryW(folder.c_str(), nullptr) &&
              WriteTextFile(folder + L"\\VoltMira.exe", "planted");
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(opened.HoldsSingleNameFile(L"VoltMira.exe"));
    EXPECT_FALSE(opened.Is(folder.c_str()));
    EXPECT_TRUE(opened.Is((base + L"\\moved").c_str()));
  });
  EXPECT_TRUE(swapped);
  tw_test::RemoveTree(base);
}

}  // namespace removal_test
