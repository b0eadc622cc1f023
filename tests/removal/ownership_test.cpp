// RemoveFolder leaves what stays as it was: nested and read-only entries go without a security
// write, what is held open keeps its owner, access list and attributes, entries closed to the
// account are taken over only to be deleted, and the privileges are put back; then
// TakeOwnership, GrantAccess and SetPrivilege on their own.
#include "tests/removal/simulated_volume.h"

#include <memory>

#include "util/removal/ownership.h"

namespace removal_test {

// Where the platform deletes a read-only entry as it is (see VolumeSettings::dispositionEx), its
// attribute is never touched; elsewhere it is cleared for the deletion.
TEST_F(RemoveFolderTree, RemovesNestedAndReadOnlyEntriesChangingNoSecurity) {
  for (bool dispositionEx : {false, true}) {
    SCOPED_TRACE(dispositionEx ? "deletes read-only entries as they are" : "cannot");
    tw_test::MakeFolders(root_);
    RemovesNestedAndReadOnlyEntries(dispositionEx);
  }
}

void RemoveFolderTree::RemovesNestedAndReadOnlyEntries(bool dispositionEx) {
  tw_test::MakeFolders(root_ + L"\\sub\\deeper");
  tw_test::MakeFolders(root_ + L"\\rosub");
  ASSERT_TRUE(WriteTextFile(root_ + L"\\ro.txt", "read-only"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\deeper\\f.txt", "nested"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\rosub\\inner.txt", "read-only inside read-only"));
  for (const wchar_t* name : {L"\\ro.txt", L"\\rosub\\inner.txt", L"\\rosub", L""})
    SetFileAttributesW((root_ + name).c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(IsReadOnly(root_ + L"\\ro.txt"));
  const std::vector<std::wstring> privileges = EnabledPrivileges();

  VolumeSettings settings;
  settings.dispositionEx = dispositionEx;
  SimulatedVolume log({}, settings);
  RemoveFolder(root_.c_str());

  EXPECT_FALSE(FolderExists(root_)) << log.Dump();
  // Deleted as they are; a read-only file has the attribute cleared first where the platform
  // cannot delete it as it is. No owner or access list is written anywhere: nothing refused a
  // deletion for lack of access.
  const std::vector<std::string> readOnlyOps = dispositionEx
                                                   ? std::vector<std::string>{"delete"}
                                                   : std::vector<std::string>{"attr", "delete"};
  EXPECT_EQ(readOnlyOps, log.OpsOn(root_ + L"\\ro.txt"));
  EXPECT_EQ(readOnlyOps, log.OpsOn(root_ + L"\\rosub\\inner.txt"));
  EXPECT_EQ((std::vector<std::string>{"delete"}), log.OpsOn(root_ + L"\\sub\\deeper\\f.txt"));
  EXPECT_EQ((std::vector<std::string>{"rmdir"}), log.OpsOn(root_ + L"\\sub\\deeper"));
  EXPECT_EQ((std::vector<std::string>{"rmdir"}), log.OpsOn(root_));
  for (const Call& call : log.calls())
    EXPECT_TRUE(call.op != "owner" && call.op != "dacl") << log.Dump();
  // Where the platform has the extended disposition, every entry is deleted with POSIX
  // semantics (its name goes at once, also while a scanner holds the file) and ignoring the
  // read-only attribute: FILE_DISPOSITION_DELETE | POSIX_SEMANTICS | IGNORE_READONLY_ATTRIBUTE.
  // Elsewhere by the classic disposition, which carries no flags.
  for (const Call& call : log.calls()) {
    if (call.op == "delete" || call.op == "rmdir") {
      EXPECT_EQ(dispositionEx ? L"flags 00000013" : L"", call.detail) << Narrow(call.path);
    }
  }
  // The privileges the removal enabled for itself are put back as they were.
  EXPECT_EQ(privileges, EnabledPrivileges());
}

TEST_F(RemoveFolderTree, FileHeldOpenStaysWithItsParentsAsTheyWereTheRestGoes) {
  tw_test::MakeFolders(root_ + L"\\keep\\deep");
  tw_test::MakeFolders(root_ + L"\\gone\\inner");
  const std::wstring held = root_ + L"\\keep\\deep\\held.txt";
  ASSERT_TRUE(WriteTextFile(held, "in use"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\keep\\other.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\keep\\deep\\sibling.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\gone\\inner\\x.txt", "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\top.txt", "x"));
  SetFileAttributesW(held.c_str(), FILE_ATTRIBUTE_READONLY);
  const std::vector<std::wstring> staying = {held, root_ + L"\\keep\\deep", root_ + L"\\keep",
                                             root_};
  std::vector<std::wstring> before;
  for (const std::wstring& path : staying) before.push_back(ReadSecurity(path));
  // Opened without delete sharing, as a running program holds its files.
  HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);

  SimulatedVolume log;
  RemoveFolder(root_.c_str());
  CloseHandle(file);

  EXPECT_TRUE(FileExists(held));
  EXPECT_TRUE(IsReadOnly(held));
  EXPECT_TRUE(FolderExists(root_ + L"\\keep\\deep"));
  EXPECT_TRUE(FolderExists(root_));
  EXPECT_FALSE(FileExists(root_ + L"\\keep\\deep\\sibling.txt"));
  EXPECT_FALSE(FileExists(root_ + L"\\keep\\other.txt"));
  EXPECT_FALSE(FileExists(root_ + L"\\top.txt"));
  EXPECT_FALSE(FolderExists(root_ + L"\\gone"));
  // What stays keeps its owner, access list and attributes: no owner or access-list write, and
  // the read-only bit of the file in use was put back after the deletion failed.
  for (size_t i = 0; i < staying.size(); ++i) {
    SCOPED_TRACE(Narrow(staying[i]));
    for (const std::string& op : log.OpsOn(staying[i])) EXPECT_TRUE(op != "owner" && op != "dacl");
    EXPECT_EQ(before[i], ReadSecurity(staying[i]));
  }
}

// Entries whose deletion is refused for lack of access are taken over, and given back their
// owner and access list when they still cannot go (see Entry::closed); each under a token with
// and without the restore privilege (without it, only an owner the token may hold itself can
// be written back, so an entry of another owner is not taken over at all).
TEST_F(RemoveFolderTree, EntriesClosedToTheAccountAreTakenOverOnlyToBeDeleted) {
  const std::wstring otherUser = L"S-1-5-21-1-2-3-1001";
  const std::wstring administrators = L"S-1-5-32-544";  // a group of the token that may own
  struct Case {
    const wchar_t* name;
    bool folder;
    bool readOnly;
    bool inUse;          // held open without delete sharing (a folder: a file in it)
    std::wstring owner;  // the owner its security reports; empty: the running user
    std::vector<std::string> ops;
  } cases[] = {
      {L"locked.txt", false, false, false, L"", {"owner", "dacl", "delete"}},
      {L"locked_ro.txt", false, true, false, L"", {"owner", "dacl", "attr", "delete"}},
      // Cleared, not deleted, set again; then the saved owner and list are written back.
      {L"locked_held.txt",
       false,
       true,
       true,
       L"",
       {"owner", "dacl", "attr", "attr", "owner", "dacl"}},
      // A folder that cannot even be listed: taken over, emptied and removed.
      {L"locked_dir", true, false, false, L"", {"owner", "dacl", "rmdir"}},
      // Emptied as far as it can be, then given back its owner and list.
      {L"locked_dir_held", true, false, true, L"", {"owner", "dacl", "rmdir", "owner", "dacl"}},
      // Read-only as well (kept by the simulated volume, see Entry::readOnly): the attribute is
      // cleared for the deletion and set again.
      {L"locked_rodir_held",
       true,
       true,
       true,
       L"",
       {"owner", "dacl", "attr", "rmdir", "attr", "owner", "dacl"}},
      // Owned by another user: taken over only with the restore privilege.
      {L"locked_other.txt", false, false, false, otherUser, {"owner", "dacl", "delete"}},
      {L"locked_other_held.txt", false, false, true, otherUser, {"owner", "dacl", "owner", "dacl"}},
      // Owned by a group the token may make owner: taken over either way.
      {L"locked_admins_held.txt",
       false,
       false,
       true,
       administrators,
       {"owner", "dacl", "owner", "dacl"}},
      // The takeover's access list is refused after its owner was written: both go back.
      {L"locked_nolist.txt", false, false, false, L"", {"owner", "dacl", "owner", "dacl"}},
  };
  const std::wstring user = TokenUserSid();
  for (bool restoreHeld : {true, false}) {
    SCOPED_TRACE(restoreHeld ? "restore privilege held" : "restore privilege lacking");
    RemoveScratch(root_);
    tw_test::MakeFolders(root_);
    std::vector<HANDLE> held;
    std::map<std::wstring, std::wstring> before;
    std::vector<Entry> entries;
    for (const Case& c : cases) {
      const std::wstring path = root_ + L"\\" + c.name;
      std::wstring file = path;
      if (c.folder) {
        tw_test::MakeFolders(path);
        file = path + L"\\inside.txt";
      }
      ASSERT_TRUE(WriteTextFile(file, "x"));
      if (c.readOnly) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
      if (c.inUse) {
        held.push_back(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(INVALID_HANDLE_VALUE, held.back());
      }
      before[path] = ReadSecurity(path);
      if (!c.owner.empty()) before[path] = c.owner + before[path].substr(before[path].find(L" | "));
      Entry entry{path};
      entry.closed = true;
      entry.owner = c.owner;
      entry.refusesAccessList = std::wstring(c.name).find(L"nolist") != std::wstring::npos;
      if (c.folder && c.readOnly) entry.readOnly = true;
      entries.push_back(entry);
    }
    ASSERT_FALSE(Contains(EnabledPrivileges(), L"SeRestorePrivilege"));
    const std::vector<std::wstring> privileges = EnabledPrivileges();

    {
      VolumeSettings settings;
      settings.restorePrivilege = restoreHeld;
      SimulatedVolume log(entries, settings);
      tw_test::TraceCapture capture;
      RemoveFolder(root_.c_str());
      for (HANDLE handle : held) CloseHandle(handle);
      EXPECT_TRUE(capture.lines().empty());  // every write-back succeeded

      for (const Case& c : cases) {
        const std::wstring path = root_ + L"\\" + c.name;
        SCOPED_TRACE(Narrow(path));
        const bool takenOver = restoreHeld || c.owner != otherUser;
        if (!takenOver) {
          // Nothing written: the entry stays as it was.
          EXPECT_TRUE(log.OpsOn(path).empty()) << log.Dump();
          EXPECT_TRUE(c.folder ? FolderExists(path) : FileExists(path));
          continue;
        }
        EXPECT_EQ(c.ops, log.OpsOn(path)) << log.Dump();
        std::vector<Call> onPath;
        for (const Call& call : log.calls())
          if (call.path == path && call.op != "find") onPath.push_back(call);
        ASSERT_GE(onPath.size(), 2u);
        // The takeover: the running account as owner, with the one full-access entry.
        EXPECT_EQ(user + L" | 0 " + kGenericAll + L" " + user + L" flags 0;",
                  onPath[0].detail + L" | " + onPath[1].detail);
        const bool stays = c.ops.back() == "dacl";
        EXPECT_EQ(stays, c.folder ? FolderExists(path) : FileExists(path));
        if (!stays) continue;
        const bool readOnlyNow = c.folder ? c.readOnly && log.KeptReadOnly(path) : IsReadOnly(path);
        EXPECT_EQ(c.readOnly, readOnlyNow);
        // The last writes give back the saved owner, then the saved list, as two writes; and
        // that is what it has now.
        const Call& owner = onPath[onPath.size() - 2];
        const Call& list = onPath.back();
        EXPECT_EQ("owner", owner.op);
        EXPECT_LT(owner.call, list.call);
        EXPECT_EQ(before[path], WrittenSecurity(onPath, path, 2));
        if (c.owner.empty()) {
          EXPECT_EQ(before[path], ReadSecurity(path));
        }
      }
    }
    EXPECT_EQ(privileges, EnabledPrivileges());
  }
}

TEST_F(RemoveFolderTree, FailedOwnerWriteChangesNothingAndLeavesThePrivilegesAsTheyWere) {
  const std::wstring locked = root_ + L"\\locked.txt";
  ASSERT_TRUE(WriteTextFile(locked, "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\open.txt", "x"));
  const std::vector<std::wstring> privileges = EnabledPrivileges();
  ASSERT_TRUE(Contains(privileges, L"SeChangeNotifyPrivilege"));

  VolumeSettings settings;
  settings.failSecurity = true;
  Entry closed{locked};
  closed.closed = true;
  SimulatedVolume log({closed}, settings);
  RemoveFolder(root_.c_str());

  EXPECT_EQ((std::vector<std::string>{"owner"}), log.OpsOn(locked)) << log.Dump();
  EXPECT_TRUE(FileExists(locked));
  EXPECT_FALSE(FileExists(root_ + L"\\open.txt"));
  EXPECT_EQ(privileges, EnabledPrivileges());
}

// An entry whose security cannot be read cannot be given it back: it is not taken over, and
// stays as it was; the entries beside it still go.
TEST_F(RemoveFolderTree, EntryWhoseSecurityCannotBeReadIsNotTakenOver) {
  const std::wstring locked = root_ + L"\\locked.txt";
  ASSERT_TRUE(WriteTextFile(locked, "x"));
  ASSERT_TRUE(WriteTextFile(root_ + L"\\open.txt", "x"));
  Entry closed{locked};
  closed.closed = true;
  closed.refusesReadingSecurity = true;
  SimulatedVolume log({closed});
  RemoveFolder(root_.c_str());

  EXPECT_TRUE(log.OpsOn(locked).empty()) << log.Dump();
  EXPECT_TRUE(FileExists(locked));
  EXPECT_FALSE(FileExists(root_ + L"\\open.txt"));
}

TEST_F(RemoveFolderTree, RefusedWriteBackIsTracedAndTheOtherHalfStillWritten) {
  const std::wstring locked = root_ + L"\\locked.txt";
  ASSERT_TRUE(WriteTextFile(locked, "x"));
  // Only the takeover's owner write succeeds: its access list and both write-backs are refused.
  VolumeSettings settings;
  settings.closedSecurityWritesLeft = 1;
  Entry closed{locked};
  closed.closed = true;
  tw_test::TraceCapture capture;
  SimulatedVolume log({closed}, settings);
  RemoveFolder(root_.c_str());

  EXPECT_EQ((std::vector<std::string>{"owner", "dacl", "owner", "dacl"}), log.OpsOn(locked))
      << log.Dump();
  EXPECT_EQ((std::vector<std::wstring>{
                kTag + L"RemoveFolder, owner of \"" + locked + L"\" not restored\n",
                kTag + L"RemoveFolder, access list of \"" + locked + L"\" not restored\n"}),
            capture.lines());
  EXPECT_TRUE(FileExists(locked));
}

TEST_F(RemoveFolderTree, PrivilegesArePutBackUnderATokenThatLacksOne) {
  // Under a token without the restore privilege the others are still enabled for the removal,
  // and afterwards exactly the privileges enabled before are enabled: also one of the three
  // that was enabled already.
  for (bool backupBefore : {false, true}) {
    SCOPED_TRACE(backupBefore ? "backup enabled before" : "none of the three enabled before");
    tw_test::MakeFolders(root_ + L"\\sub");
    ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\f.txt", "x"));
    ASSERT_FALSE(Contains(EnabledPrivileges(), L"SeRestorePrivilege"));
    if (backupBefore) SetPrivilege(privileges_.token(), SE_BACKUP_NAME, FALSE);
    const std::vector<std::wstring> before = EnabledPrivileges();
    ASSERT_EQ(backupBefore, Contains(before, L"SeBackupPrivilege"));
    {
      VolumeSettings settings;
      settings.restorePrivilege = false;
      SimulatedVolume volume({}, settings);
      RemoveFolder(root_.c_str());
    }
    EXPECT_FALSE(FolderExists(root_));
    EXPECT_EQ(before, EnabledPrivileges());
  }
}

TEST_F(RemoveFolderTree, FolderWhoseSearchCannotStartIsLeftUnchanged) {
  tw_test::MakeFolders(root_ + L"\\sub");
  ASSERT_TRUE(WriteTextFile(root_ + L"\\sub\\f.txt", "x"));
  SetFileAttributesW((root_ + L"\\sub\\f.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  VolumeSettings settings;
  settings.failListings = true;
  SimulatedVolume log({}, settings);
  RemoveFolder(root_.c_str());

  EXPECT_EQ((std::vector<std::string>{"find"}), [&] {
    std::vector<std::string> ops;
    for (const Call& call : log.calls()) ops.push_back(call.op);
    return ops;
  }()) << log.Dump();  // no attribute, owner, access-list or deletion call at all
  EXPECT_TRUE(FileExists(root_ + L"\\sub\\f.txt"));
  EXPECT_TRUE(IsReadOnly(root_ + L"\\sub\\f.txt"));
}

// ---- TakeOwnership, GrantAccess, SetPrivilege ---------------------------------------------

class Security : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = tw_test::ScratchFolder(L"fr_security") + L"\\target.txt";
    ASSERT_TRUE(WriteTextFile(file_, "x"));
  }
  void TearDown() override { tw_test::RemoveTree(L"C:\\tw_test\\fr_security"); }

  PrivilegeSnapshot privileges_;
  std::wstring file_;
};

TEST_F(Security, SetPrivilegeEnablesTheNamedPrivilegeAndDisablesAll) {
  ASSERT_FALSE(Contains(EnabledPrivileges(), L"SeBackupPrivilege"));
  EXPECT_EQ(1, SetPrivilege(privileges_.token(), L"SeBackupPrivilege", FALSE));
  EXPECT_TRUE(Contains(EnabledPrivileges(), L"SeBackupPrivilege"));

  ASSERT_TRUE(Contains(EnabledPrivileges(), L"SeChangeNotifyPrivilege"));  // on by default
  EXPECT_EQ(1, SetPrivilege(privileges_.token(), L"ignored with the flag set", TRUE));
  EXPECT_TRUE(EnabledPrivileges().empty());
}

TEST_F(Security, SetPrivilegeRefusesUnknownNamesAndPrivilegesTheTokenLacks) {
  EXPECT_EQ(0, SetPrivilege(privileges_.token(), L"SeNoSuchPrivilege", FALSE));
  EXPECT_EQ(0, SetPrivilege(privileges_.token(), nullptr, FALSE));
  // A token without the privilege: the adjustment "succeeds" with ERROR_NOT_ALL_ASSIGNED.
  LUID_AND_ATTRIBUTES removed = {};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &removed.Luid));
  HANDLE restricted = nullptr;
  ASSERT_TRUE(CreateRestrictedToken(privileges_.token(), 0, 0, nullptr, 1, &removed, 0, nullptr,
                                    &restricted));
  EXPECT_EQ(0, SetPrivilege(restricted, SE_TAKE_OWNERSHIP_NAME, FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED), GetLastError());
  CloseHandle(restricted);
}

TEST_F(Security, TakeOwnershipWritesTheRunningAccountAndKeepsThePrivilege) {
  SimulatedVolume log;
  EXPECT_EQ(1, TakeOwnership(file_.c_str()));
  ASSERT_EQ(1u, log.calls().size()) << log.Dump();
  EXPECT_EQ("owner", log.calls()[0].op);  // the owner alone, not the access list
  EXPECT_EQ(file_, log.calls()[0].path);
  EXPECT_EQ(TokenUserSid(), log.calls()[0].detail);
  EXPECT_TRUE(Contains(EnabledPrivileges(), L"SeTakeOwnershipPrivilege"));
  EXPECT_TRUE(Contains(EnabledPrivileges(), L"SeChangeNotifyPrivilege"));
}

TEST_F(Security, FailedTakeOwnershipDisablesEveryPrivilege) {
  SetPrivilege(privileges_.token(), L"SeBackupPrivilege", FALSE);
  ASSERT_TRUE(Contains(EnabledPrivileges(), L"SeChangeNotifyPrivilege"));
  {
    // Wine accepts every owner, so the write is made to fail here.
    VolumeSettings settings;
    settings.failSecurity = true;
    SimulatedVolume log({}, settings);
    EXPECT_EQ(0, TakeOwnership(file_.c_str()));
    EXPECT_EQ(1u, log.calls().size());
  }
  EXPECT_TRUE(EnabledPrivileges().empty());
  // The next success enables the take-ownership privilege only.
  EXPECT_EQ(1, TakeOwnership(file_.c_str()));
  EXPECT_EQ(std::vector<std::wstring>{L"SeTakeOwnershipPrivilege"}, EnabledPrivileges());
}

TEST_F(Security, GrantAccessWritesOneEntryForTheNamedAccount) {
  struct Case {
    std::wstring account;
    DWORD mask;
    std::wstring sid;
  } cases[] = {
      {TokenUserAccount(), GENERIC_ALL, TokenUserSid()},
      {L"BUILTIN\\Administrators", GENERIC_READ | GENERIC_EXECUTE, L"S-1-5-32-544"},
      {L"Everyone", FILE_ALL_ACCESS, L"S-1-1-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.account));
    SimulatedVolume log;
    EXPECT_EQ(1, GrantAccess(file_.c_str(), c.account.c_str(), c.mask));
    ASSERT_EQ(1u, log.calls().size()) << log.Dump();
    wchar_t mask[16];
    swprintf(mask, 16, L"%08lx", c.mask);
    EXPECT_EQ("dacl", log.calls()[0].op);  // the access list alone, replaced whole
    EXPECT_EQ(file_, log.calls()[0].path);
    EXPECT_EQ(L"0 " + std::wstring(mask) + L" " + c.sid + L" flags 0;", log.calls()[0].detail);
  }
}

TEST_F(Security, GrantAccessRefusesUnknownAndEmptyAccounts) {
  SimulatedVolume log;
  EXPECT_EQ(0, GrantAccess(file_.c_str(), L"tw_no_such_account", GENERIC_ALL));
  EXPECT_EQ(0, GrantAccess(file_.c_str(), L"", GENERIC_ALL));
  EXPECT_EQ(0, GrantAccess(file_.c_str(), nullptr, GENERIC_ALL));
  EXPECT_TRUE(log.calls().empty()) << log.Dump();
}

}  // namespace removal_test
