// EntryHandle's part of a removal: RemoveFolder reaches nothing outside the folder given: links and
// hard links lose only their names, a folder that is itself a link is refused, folders swapped for
// links while the removal runs are not followed, and every entry is reached through its folder's
// handle.
#include "tests/removal/simulated_volume.h"

namespace removal_test {

TEST_F(RemoveFolderTree, LinkToFolderOutsideIsNeitherFollowedNorChanged) {
  // A real Unix symbolic link, which Wine lists as a folder and reparse point (0x410).
  tw_test::MakeFolders(outside_ + L"\\sub");
  ASSERT_TRUE(WriteTextFile(outside_ + L"\\a.txt", "outside"));
  ASSERT_TRUE(WriteTextFile(outside_ + L"\\sub\\b.txt", "outside, nested"));
  SetFileAttributesW((outside_ + L"\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(WriteTextFile(root_ + L"\\plain.txt", "x"));
  const std::wstring link = root_ + L"\\link";
  ASSERT_TRUE(MakeUnixLink(outside_, link));
  ASSERT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            ListedAttributes(link));
  // And a link to a writable file, which Wine lists as a plain file.
  ASSERT_TRUE(WriteTextFile(outside_ + L"\\c.txt", "outside, writable"));
  const std::wstring fileLink = root_ + L"\\file_link.txt";
  ASSERT_TRUE(MakeUnixLink(outside_ + L"\\c.txt", fileLink));

  SimulatedVolume log;
  RemoveFolder(root_.c_str());

  EXPECT_EQ("outside", tw_test::ReadTextFile(outside_ + L"\\a.txt"));
  EXPECT_TRUE(IsReadOnly(outside_ + L"\\a.txt"));
  EXPECT_EQ("outside, nested", tw_test::ReadTextFile(outside_ + L"\\sub\\b.txt"));
  EXPECT_EQ("outside, writable", tw_test::ReadTextFile(outside_ + L"\\c.txt"));
  EXPECT_FALSE(FileExists(root_ + L"\\plain.txt"));
  // Nothing is changed through the link. Wine opens such a link as its target (it has no
  // reparse points), which the removal sees as a name that leads elsewhere and leaves alone;
  // Windows reports the link on the handle, and only the link goes (see the next test).
  EXPECT_TRUE(log.ChangesAtOrBelow(outside_).empty()) << log.Dump();
  EXPECT_TRUE(log.ChangesAtOrBelow(link).empty()) << log.Dump();
  EXPECT_TRUE(log.ChangesAtOrBelow(fileLink).empty()) << log.Dump();
}

// A leftover's name that Wine opens as another file (a Unix link, which it follows) must name
// exactly that file: the handle's path is checked whole, its folder and its name, so a target of
// the same length in the same folder, or of the same name in a folder of the same length, is
// neither deleted nor changed.
TEST_F(RemoveFolderTree, LeftoverNameLeadingToAnEntryOfTheSameLengthDeletesNothing) {
  const std::wstring twin = L"C:\\tw_test\\fr_twin";  // as long as root_
  ASSERT_EQ(root_.size(), twin.size());
  RemoveScratch(twin);
  tw_test::MakeFolders(twin);
  const struct {
    const wchar_t* leftover;
    std::wstring target;
  } cases[] = {
      {L"UnitTable.dat", root_ + L"\\UnitTable.bak"},     // same folder, another name
      {L"PortRestart.exe", twin + L"\\PortRestart.exe"},  // same name, another folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.target));
    ASSERT_TRUE(WriteTextFile(c.target, "the user's"));
    ASSERT_TRUE(MakeUnixLink(c.target, root_ + L"\\" + c.leftover));
    const wchar_t* const names[] = {c.leftover};
    SimulatedVolume log;
    tw::DeleteFilesIn(root_.c_str(), names, 1);
    EXPECT_EQ("the user's", tw_test::ReadTextFile(c.target));
    EXPECT_TRUE(log.ChangesAtOrBelow(c.target).empty()) << log.Dump();
  }
  RemoveScratch(twin);
}

TEST_F(RemoveFolderTree, LinkReportedByItsHandleIsOnlyUnlinked) {
  const std::wstring junction = root_ + L"\\junction";
  tw_test::MakeFolders(junction + L"\\inner");
  ASSERT_TRUE(WriteTextFile(junction + L"\\inner\\target.txt", "behind the link"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\plain.txt", "x"));
  // Wine has no junctions: the simulated volume makes this real folder report a junction's
  // reparse point and tag, as its handle does on Windows (see Entry::reparseTag).
  SimulatedVolume log({{junction, Entry::Kind::kFolder, kJunctionTag}});
  RemoveFolder(root_.c_str());

  // The link is deleted as a link (here it is a real folder that is not empty, so it stays);
  // nothing is searched, changed or deleted behind it, and no owner or access list is written
  // on it.
  EXPECT_EQ((std::vector<std::string>{"rmdir"}), log.OpsOn(junction)) << log.Dump();
  EXPECT_TRUE(log.ChangesAtOrBelow(junction + L"\\inner").empty()) << log.Dump();
  for (const Call& call : log.calls())
    EXPECT_NE(0u, call.path.find(junction + L"\\")) << call.op << " " << Narrow(call.path);
  EXPECT_EQ("behind the link", tw_test::ReadTextFile(junction + L"\\inner\\target.txt"));
  EXPECT_FALSE(FileExists(root_ + L"\\plain.txt"));
}

// Only reparse points the system marks as name surrogates are links. A compressed or
// deduplicated file and a cloud placeholder folder are ordinary entries: emptied and deleted
// (still opened without following their reparse points). Wine makes none of them: their tags
// are reported by the simulated volume (see Entry::reparseTag).
TEST_F(RemoveFolderTree, ReparsePointsThatAreNotLinksAreEmptiedAndDeleted) {
  struct Row {
    const wchar_t* name;
    DWORD tag;
    bool link;
  } rows[] = {
      {L"compressed.exe", 0x80000017, false},  // IO_REPARSE_TAG_WOF (compact /exe, CompactOS)
      {L"dedup.dat", 0x80000013, false},       // IO_REPARSE_TAG_DEDUP
      {L"placeholder", 0x9000601A, false},     // a cloud-files placeholder folder
      {L"junction", kJunctionTag, true},
      {L"symlinkd", 0xA000000C, true},  // IO_REPARSE_TAG_SYMLINK
      {L"untagged", 0, true},           // a tag that cannot be read: taken for a link
  };
  std::vector<Entry> entries;
  for (const Row& row : rows) {
    const std::wstring path = root_ + L"\\" + row.name;
    if (wcschr(row.name, L'.') != nullptr) {
      ASSERT_TRUE(WriteTextFile(path, "x"));
    } else {
      tw_test::MakeFolders(path);
      ASSERT_TRUE(WriteTextFile(path + L"\\inner.txt", "inside"));
    }
    entries.push_back({path, Entry::Kind::kAsItIs, row.tag});
  }
  SimulatedVolume log(entries);
  RemoveFolder(root_.c_str());

  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.name));
    const std::wstring path = root_ + L"\\" + row.name;
    if (wcschr(row.name, L'.') != nullptr) {
      EXPECT_FALSE(FileExists(path)) << log.Dump();
      continue;
    }
    // A link is only unlinked (here a real folder that is not empty, so it stays): nothing
    // behind it is listed or changed. Any other folder is emptied and removed.
    EXPECT_EQ(row.link, FileExists(path + L"\\inner.txt")) << log.Dump();
    EXPECT_EQ(row.link, log.ChangesAtOrBelow(path + L"\\inner.txt").empty()) << log.Dump();
    EXPECT_EQ(row.link, FolderExists(path));
    EXPECT_EQ((std::vector<std::string>{"rmdir"}), log.OpsOn(path)) << log.Dump();
  }
}

TEST_F(RemoveFolderTree, FolderThatIsItselfALinkIsRefused) {
  // The install folder comes from a shortcut; it may itself be a link to a folder elsewhere:
  // here a real Unix link, and a folder whose handle reports a reparse point (as a junction's
  // does on Windows; Wine has none, see LinkReportedByItsHandleIsOnlyUnlinked).
  tw_test::MakeFolders(outside_);
  ASSERT_TRUE(WriteTextFile(outside_ + L"\\a.txt", "outside"));
  const std::wstring link = root_ + L"\\link";
  ASSERT_TRUE(MakeUnixLink(outside_, link));
  const std::wstring junction = root_ + L"\\junction";
  tw_test::MakeFolders(junction);
  ASSERT_TRUE(WriteTextFile(junction + L"\\b.txt", "behind the junction"));

  for (const std::wstring& folder : {link, junction}) {
    SCOPED_TRACE(Narrow(folder));
    tw_test::TraceCapture capture;
    SimulatedVolume log({{junction, Entry::Kind::kFolder, kJunctionTag}});
    RemoveFolder(folder.c_str());
    EXPECT_EQ(
        std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + folder + L"\" folder\n"},
        capture.lines());
    EXPECT_TRUE(log.calls().empty()) << log.Dump();  // not even searched
  }
  EXPECT_EQ("outside", tw_test::ReadTextFile(outside_ + L"\\a.txt"));
  EXPECT_EQ("behind the junction", tw_test::ReadTextFile(junction + L"\\b.txt"));
}

TEST_F(RemoveFolderTree, EntriesPastTheBoundOfTheGivenFolderAreRemovedToo) {
  // Folder names of 200 characters build paths beyond 1,024 characters (Wine allows them):
  // only the folder given is bounded; everything in it is listed and removed through its
  // folders' handles.
  std::wstring deep = root_;
  for (wchar_t letter : {L'a', L'b', L'c', L'd'}) deep += L"\\" + std::wstring(200, letter);
  tw_test::MakeFolders(deep);
  ASSERT_EQ(root_.size() + 4 * 201, deep.size());
  const std::wstring longFile = deep + L"\\" + std::wstring(230, L'z');  // over 1,024
  const std::wstring shortFile = deep + L"\\small.txt";                  // fits
  ASSERT_TRUE(WriteTextFile(longFile, "long"));
  ASSERT_TRUE(WriteTextFile(shortFile, "x"));
  // A folder whose own path fits (1,020 characters) but no entry's in it does; and one
  // beyond, read-only files in both.
  const std::wstring edge = deep + L"\\" + std::wstring(1020 - deep.size() - 1, L'e');
  ASSERT_EQ(1020u, edge.size());
  const std::wstring beyond = edge + L"\\" + std::wstring(200, L'f') + L"\\g";
  tw_test::MakeFolders(beyond);
  ASSERT_TRUE(WriteTextFile(edge + L"\\inside.txt", "x"));
  ASSERT_TRUE(WriteTextFile(beyond + L"\\ro.txt", "x"));
  SetFileAttributesW((beyond + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(IsReadOnly(beyond + L"\\ro.txt"));

  SimulatedVolume log;
  RemoveFolder(root_.c_str());

  EXPECT_FALSE(FolderExists(root_)) << log.Dump();
  EXPECT_EQ((std::vector<std::string>{"attr", "delete"}), log.OpsOn(beyond + L"\\ro.txt"));
  EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(longFile));
  EXPECT_EQ((std::vector<std::string>{"rmdir"}), log.OpsOn(beyond));
  // No call used a cut form of a path: every path the removal used is a whole entry.
  for (const std::wstring& whole : {longFile, beyond + L"\\ro.txt"}) {
    for (const Call& call : log.calls()) {
      const bool prefix = whole.compare(0, call.path.size(), call.path) == 0;
      const bool cut =
          prefix && call.path.size() < whole.size() && whole[call.path.size()] != L'\\';
      EXPECT_FALSE(cut) << call.op << " " << Narrow(call.path);
    }
  }
}

// The same removals with entries opened relative to their folder's handle and, as on a system
// without relative opens, by path: neither way may reach outside the tree.
using RemoveFolderAttack = RemoveFolderTree;

TEST_F(RemoveFolderAttack, FolderSwappedForALinkAfterTheListingIsNotFollowed) {
  for (bool whileListingRoot : {true, false}) {
    SCOPED_TRACE(whileListingRoot ? "swapped while root is listed"
                                  : "swapped before sub is listed");
    RemoveScratch(root_);
    RemoveScratch(outside_);
    tw_test::MakeFolders(root_ + L"\\sub");
    ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\own.txt", "inside"));
    tw_test::MakeFolders(outside_ + L"\\deeper");
    ASSERT_TRUE(WriteTextFile(outside_ + L"\\victim.txt", "outside"));
    ASSERT_TRUE(WriteTextFile(outside_ + L"\\deeper\\victim.txt", "outside, nested"));
    SetFileAttributesW((outside_ + L"\\victim.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    const std::wstring sub = root_ + L"\\sub";
    bool swapped = false;
    VolumeSettings settings;
    settings.aroundListing =
        SwapAroundListing(whileListingRoot ? root_ : sub, sub, outside_, &swapped);
    SimulatedVolume log({}, settings);
    RemoveFolder(root_.c_str());
    ASSERT_TRUE(swapped);
    const std::vector<Open> opens = log.opens();

    EXPECT_EQ("outside", tw_test::ReadTextFile(outside_ + L"\\victim.txt"));
    EXPECT_TRUE(IsReadOnly(outside_ + L"\\victim.txt"));
    EXPECT_EQ("outside, nested", tw_test::ReadTextFile(outside_ + L"\\deeper\\victim.txt"));
    // Wine names a handle by the path it was opened under, so the calls on the folder moved
    // while open are recorded under the link's name (they reach the moved folder): checked only
    // where it was not opened before the swap.
    if (whileListingRoot) {
      EXPECT_TRUE(log.ChangesAtOrBelow(outside_).empty()) << log.Dump();
      EXPECT_TRUE(log.ChangesAtOrBelow(root_ + L"\\sub").empty()) << log.Dump();
    }
    // The folder listed is the folder opened: nothing the link's target holds is even named.
    for (const Open& open : opens) {
      EXPECT_EQ(std::wstring::npos, open.path.find(L"victim")) << Narrow(open.path);
      EXPECT_EQ(std::wstring::npos, open.path.find(L"deeper")) << Narrow(open.path);
    }
  }
}

// A read-only name shares its attribute with the outside name: it goes only where the platform
// deletes it as it is (see VolumeSettings::dispositionEx); elsewhere it stays, and its folders with
// it.
TEST_F(RemoveFolderAttack, HardLinkToAFileOutsideLosesOnlyItsName) {
  for (bool dispositionEx : {false, true}) {
    SCOPED_TRACE(dispositionEx ? "deletes read-only entries as they are" : "cannot");
    RemoveScratch(root_);
    RemoveScratch(outside_);
    tw_test::MakeFolders(outside_);
    tw_test::MakeFolders(root_ + L"\\nested\\deeper");
    ASSERT_TRUE(WriteTextFile(outside_ + L"\\shared.txt", "outside"));
    ASSERT_TRUE(WriteTextFile(outside_ + L"\\shared_ro.txt", "outside, read-only"));
    SetFileAttributesW((outside_ + L"\\shared_ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    const std::wstring linkRo = root_ + L"\\nested\\deeper\\link_ro.txt";
    ASSERT_TRUE(CreateHardLinkW((root_ + L"\\link.txt").c_str(),
                                (outside_ + L"\\shared.txt").c_str(), nullptr));
    ASSERT_TRUE(CreateHardLinkW(linkRo.c_str(), (outside_ + L"\\shared_ro.txt").c_str(), nullptr));
    ASSERT_TRUE(WriteTextFile(root_ + L"\\own.txt", "x"));

    VolumeSettings settings;
    settings.dispositionEx = dispositionEx;
    SimulatedVolume log({}, settings);
    RemoveFolder(root_.c_str());

    // The shared files keep their data, attributes and security: no attribute, owner or
    // access-list change on either name. A name is only deleted.
    EXPECT_EQ("outside", tw_test::ReadTextFile(outside_ + L"\\shared.txt"));
    EXPECT_EQ("outside, read-only", tw_test::ReadTextFile(outside_ + L"\\shared_ro.txt"));
    EXPECT_TRUE(IsReadOnly(outside_ + L"\\shared_ro.txt"));
    EXPECT_TRUE(log.ChangesAtOrBelow(outside_).empty()) << log.Dump();
    EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(root_ + L"\\link.txt")) << log.Dump();
    EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(linkRo)) << log.Dump();
    EXPECT_FALSE(FileExists(root_ + L"\\link.txt"));
    EXPECT_FALSE(FileExists(root_ + L"\\own.txt"));
    EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(root_ + L"\\own.txt")) << log.Dump();
    EXPECT_EQ(!dispositionEx, FileExists(linkRo));
    EXPECT_EQ(!dispositionEx, FolderExists(root_ + L"\\nested\\deeper"));
    EXPECT_EQ(!dispositionEx, FolderExists(root_));
  }
}

// A name of a file shared with another folder that was listed as a plain file but is read-only
// by the time it is deleted (made so after the listing) is only refused: its attributes, which
// the other name shares, are not cleared to delete it.
TEST_F(RemoveFolderAttack, HardLinkMadeReadOnlyAfterTheListingKeepsItsAttribute) {
  tw_test::MakeFolders(outside_);
  const std::wstring shared = outside_ + L"\\shared.txt";
  const std::wstring link = root_ + L"\\link.txt";
  ASSERT_TRUE(WriteTextFile(shared, "outside"));
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), shared.c_str(), nullptr));
  VolumeSettings settings;
  settings.aroundListing = [&](const std::wstring& folder, bool before) {
    if (!before && folder == root_) SetFileAttributesW(shared.c_str(), FILE_ATTRIBUTE_READONLY);
  };
  {
    SimulatedVolume log({}, settings);
    RemoveFolder(root_.c_str());
    EXPECT_TRUE(log.ChangesAtOrBelow(outside_).empty()) << log.Dump();
    EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(link)) << log.Dump();
  }
  EXPECT_TRUE(IsReadOnly(shared));
  EXPECT_EQ("outside", tw_test::ReadTextFile(shared));
  SetFileAttributesW(shared.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(link.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Wine has no junctions, so following one cannot be seen by its effect: every open of an entry
// is checked for the option that keeps a final link from being followed.
TEST_F(RemoveFolderAttack, EveryEntryIsOpenedWithoutFollowingALink) {
  tw_test::MakeFolders(root_ + L"\\sub\\deeper");
  ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\deeper\\f.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\ro.txt", "x"));
  SetFileAttributesW((root_ + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  SimulatedVolume log;
  RemoveFolder(root_.c_str());

  EXPECT_FALSE(FolderExists(root_));
  int opens = 0;
  for (const Open& open : log.opens()) {
    if (open.path != root_ && open.path.compare(0, root_.size() + 1, root_ + L"\\") != 0) continue;
    ++opens;
    SCOPED_TRACE(Narrow(open.path));
    const DWORD noFollow = open.relative ? kFileOpenReparsePoint : FILE_FLAG_OPEN_REPARSE_POINT;
    EXPECT_NE(0u, open.options & noFollow);
    // With backup intent, without which the backup and restore privileges the removal enables
    // give nothing on Windows (Wine grants every open).
    const DWORD backup = open.relative ? kFileOpenForBackupIntent : FILE_FLAG_BACKUP_SEMANTICS;
    EXPECT_NE(0u, open.options & backup);
    // The folder given is opened by its path; everything in it relative to its folder.
    if (open.path != root_) {
      EXPECT_TRUE(open.relative);
    }
  }
  EXPECT_GE(opens, 6);  // the root, two folders, two files, and their reopens
}

// Without the relative open nothing can be reached through its folder's handle: the removal
// is refused with its trace, and nothing is changed.
TEST_F(RemoveFolderTree, WithoutRelativeOpensNothingIsRemoved) {
  tw_test::MakeFolders(root_ + L"\\sub");
  ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\f.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\own.txt", "x"));

  tw_test::TraceCapture capture;
  VolumeSettings settings;
  settings.relativeOpens = false;
  SimulatedVolume log({}, settings);
  RemoveFolder(root_.c_str());

  EXPECT_EQ(std::vector<std::wstring>{kTag + L"RemoveFolder, ignore \"" + root_ + L"\" folder\n"},
            capture.lines());
  EXPECT_TRUE(log.calls().empty()) << log.Dump();
  EXPECT_TRUE(FileExists(root_ + L"\\sub\\f.txt"));
  EXPECT_TRUE(FileExists(root_ + L"\\own.txt"));
}

}  // namespace removal_test
