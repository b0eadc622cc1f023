// What a caller's approval sees of the folder RemoveFolderIf opened: where it lies against other
// folders, the files it holds, and that it stays the folder opened.
#include "tests/removal/simulated_volume.h"

namespace removal_test {

// Where the opened folder lies against other folders: an install location (which must be the
// folder itself) and other programs' folders and Setup's own (which it must not be or hold).
// Paths from a user's hive are opened without following a link at any step.
TEST(OpenedFolder, PlacesOtherFoldersByIdentity) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_place");
  const std::wstring folder = base + L"\\Install Folder";
  tw_test::MakeFolders(folder + L"\\sub\\deeper");
  tw_test::MakeFolders(base + L"\\beside");
  const std::wstring other = L"Z:\\tmp\\tw_fr_place_other";  // another volume
  tw_test::MakeFolders(other);
  wchar_t shortName[MAX_PATH] = {};
  ASSERT_NE(0u, GetShortPathNameW(folder.c_str(), shortName, MAX_PATH));
  ASSERT_NE(folder, std::wstring(shortName));
  // A link beside the folder that leads into it, and one inside it that leads out.
  ASSERT_TRUE(MakeUnixLink(folder + L"\\sub", base + L"\\into"));
  ASSERT_TRUE(MakeUnixLink(base + L"\\beside", folder + L"\\out"));

  using tw::Holding;
  struct Row {
    const char* name;
    std::wstring path;
    bool is;               // Is
    Holding followed;      // HoldingOf, links followed
    Holding withoutLinks;  // HoldingOf, no link followed
  } rows[] = {
      {"drive root", L"C:\\", false, Holding::kNotHeld, Holding::kNotHeld},
      {"above", base, false, Holding::kNotHeld, Holding::kNotHeld},
      {"itself", folder, true, Holding::kHeld, Holding::kHeld},
      {"itself, trailing backslash and upper case", Upper(folder) + L"\\", true, Holding::kHeld,
       Holding::kHeld},
      {"itself, short name", shortName, true, Holding::kHeld, Holding::kHeld},
      {"itself, \"..\" and forward slashes", base + L"/beside/../Install Folder", true,
       Holding::kHeld, Holding::kHeld},
      {"below", folder + L"\\sub", false, Holding::kHeld, Holding::kHeld},
      {"two below", folder + L"\\sub\\deeper", false, Holding::kHeld, Holding::kHeld},
      {"beside", base + L"\\beside", false, Holding::kNotHeld, Holding::kNotHeld},
      {"another drive", other, false, Holding::kNotHeld, Holding::kNotHeld},
      {"missing", base + L"\\missing\\deeper", false, Holding::kNotHeld, Holding::kNotHeld},
      {"missing inside", folder + L"\\missing", false, Holding::kNotHeld, Holding::kNotHeld},
      // Through a link into the folder: held where links are followed, unknown where not.
      {"through a link into it", base + L"\\into\\deeper", false, Holding::kHeld,
       Holding::kUnknown},
      // What lies behind a link inside the folder is no part of it: the removal only unlinks.
      {"behind a link inside it", folder + L"\\out", false, Holding::kNotHeld, Holding::kUnknown},
  };
  QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(row.is, opened.Is(row.path.c_str()));
      LONG status = 0x1234;
      EXPECT_EQ(row.followed, opened.HoldingOf(row.path.c_str(), true, &status));
      status = 0x1234;
      EXPECT_EQ(row.withoutLinks, opened.HoldingOf(row.path.c_str(), false, &status));
      EXPECT_EQ(row.withoutLinks == Holding::kUnknown ? tw::kStatusBehindLink : 0, status);
    }
  });
  RemoveScratch(base);
  tw_test::RemoveTree(other);
}

// A link on a user's path that the platform follows although the walk asks it not to is still
// seen, by where the handle says it stands: a folder as deep as the step's (the handle's folder
// differs from the walk's, its length does not) or deeper (its length differs, its start does
// not). Either leaves the folder's place unknown.
TEST(OpenedFolder, LinkFollowedOnAUsersPathIsSeenByWhereTheHandleStands) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_follow");
  const std::wstring folder = base + L"\\Install Folder";
  const std::wstring twin = tw_test::ScratchFolder(L"fr_fellow");  // as long as base
  ASSERT_EQ(base.size(), twin.size());
  tw_test::MakeFolders(folder);
  tw_test::MakeFolders(twin + L"\\x\\y");
  ASSERT_TRUE(MakeUnixLink(twin + L"\\x", base + L"\\as_deep"));
  ASSERT_TRUE(MakeUnixLink(twin + L"\\x\\y", base + L"\\deeper"));
  for (const wchar_t* name : {L"as_deep", L"deeper"}) {
    SCOPED_TRACE(Narrow(name));
    Entry followed{base + L"\\" + name};
    followed.followedAnyway = true;
    SimulatedVolume volume({followed});
    QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
      LONG status = 0;
      EXPECT_EQ(tw::Holding::kUnknown,
                opened.HoldingOf((base + L"\\" + name).c_str(), false, &status));
      EXPECT_EQ(tw::kStatusBehindLink, status);
    });
  }
  RemoveScratch(base);
  RemoveScratch(twin);
}

// Every open of a listed path asks for identification only, so that no server reached on the
// way can act as the elevated caller; a path on a network drive (N:, which the prefix marks
// "network") is never opened at all, and held by no local folder.
TEST(OpenedFolder, ListedPathsAreOpenedForIdentificationOnlyAndNeverOnANetworkDrive) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_quality");
  const std::wstring folder = base + L"\\Install Folder";
  tw_test::MakeFolders(folder + L"\\sub");
  SimulatedVolume log;
  QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
    LONG status = 0;
    // The folders below are read first, on the first question.
    EXPECT_EQ(tw::Holding::kNotHeld, opened.HoldingOf(base.c_str(), true, &status));
    for (bool follow : {true, false}) {
      const size_t before = log.opens().size();
      EXPECT_EQ(tw::Holding::kHeld, opened.HoldingOf((folder + L"\\sub").c_str(), follow, &status));
      EXPECT_EQ(tw::Holding::kNotHeld, opened.HoldingOf(L"N:\\Apps\\Other", follow, &status));
      EXPECT_EQ(tw::Holding::kNotHeld, opened.HoldingOf(L"n:/Apps", follow, &status));
      ASSERT_LT(before, log.opens().size());
      for (size_t i = before; i < log.opens().size(); ++i) {
        const Open& open = log.opens()[i];
        SCOPED_TRACE(Narrow(open.path));
        EXPECT_TRUE(open.identification);
        EXPECT_EQ(std::wstring::npos, Upper(open.path).find(L"N:\\"));
      }
    }
  });
  tw_test::RemoveTree(base);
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
  // A compressed program file (compact /exe) carries a reparse point that is no link; a file
  // symbolic link one that is. Wine makes neither: the simulated volume reports their tags.
  ASSERT_TRUE(WriteTextFile(folder + L"\\Compressed.exe", "compressed tray program"));
  ASSERT_TRUE(WriteTextFile(folder + L"\\SymLinked.exe", "as its target"));
  SimulatedVolume log({{folder + L"\\Compressed.exe", Entry::Kind::kFile, 0x80000017},
                       {folder + L"\\SymLinked.exe", Entry::Kind::kFile, 0xA000000C}});

  struct Row {
    const wchar_t* name;
    bool holds;
  } rows[] = {
      {L"VoltMira.exe", true},
      {L"VOLTMIRA.EXE", true},
      {L"Shared.exe", false},
      {L"AFolder.exe", false},
      {L"Linked.exe", false},
      {L"Compressed.exe", true},
      {L"SymLinked.exe", false},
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

// ---- Identities as real volumes give them -------------------------------------------------

// Wine answers FILE_ID_INFO from the Unix inode, unique across its drives, and gives each drive a
// serial of its own: none of the identities that decide on Windows can be made here. The
// simulated volume answers them instead: the volumes of C: and Z: share the 32-bit serial and
// differ only in the 64-bit one (VolumeSettings::clonedSerials), and the entries get the given
// 128-bit identifier, whose low half is also their 64-bit index (on ReFS that index is not
// unique). Without FILE_ID_INFO (VolumeSettings::fileIdInformation), as before Windows 8.
TEST(OpenedFolder, IdentityIsTheVolumeSerialAndFileIdentifierOfEitherForm) {
  const std::wstring base = tw_test::ScratchFolder(L"fr_identity");
  const std::wstring folder = base + L"\\Install Folder";
  const std::wstring twin = base + L"\\Same Index";
  const std::wstring other = L"Z:\\tmp\\tw_fr_identity_other";  // another volume
  for (const std::wstring& path : {folder, twin, other}) tw_test::MakeFolders(path);
  const std::wstring shortName = ShortName(folder);
  ASSERT_NE(folder, shortName);

  struct Row {
    const char* name;
    std::wstring path;
    bool extendedIs;  // Is, where the system answers FILE_ID_INFO
    bool classicIs;   // Is, where it does not (distinct entries only: the pair cannot tell more)
  } rows[] = {
      {"64-bit index agrees, 128-bit identifier differs", twin, false, false},
      {"the same identifier on another volume of the same 32-bit serial", other, false, false},
      {"itself, upper case and trailing backslash", Upper(folder) + L"\\", true, true},
      {"itself, short name", shortName, true, true},
  };
  for (bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "FILE_ID_INFO answered" : "FILE_ID_INFO not answered");
    VolumeSettings settings;
    settings.clonedSerials = true;
    settings.fileIdInformation = extended;
    const ULONGLONG index = 0x7700000077ull;
    std::vector<Entry> entries(1, Entry{folder});
    entries[0].id = std::make_pair(index, 1ull);
    if (extended) {  // else each has a 64-bit index of its own
      entries.push_back(Entry{twin});
      entries.back().id = std::make_pair(index, 2ull);
      entries.push_back(Entry{other});
      entries.back().id = std::make_pair(index, 1ull);
    }
    SimulatedVolume identities(entries, settings);
    QueryOpenedFolder(folder, [&](const tw::OpenedFolder& opened) {
      for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool is = extended ? row.extendedIs : row.classicIs;
        EXPECT_EQ(is, opened.Is(row.path.c_str()));
        LONG status = 0;
        EXPECT_EQ(is ? tw::Holding::kHeld : tw::Holding::kNotHeld,
                  opened.HoldingOf(row.path.c_str(), true, &status));
      }
    });
  }
  tw_test::RemoveTree(base);
  tw_test::RemoveTree(other);
}

}  // namespace removal_test
