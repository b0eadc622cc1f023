// What the tests of RemoveFolder, TakeOwnership, GrantAccess and SetPrivilege on real files and
// links of the prefix share: scratch trees, the simulated volume the removal's calls go through,
// and the fixtures.
//
// Wine keeps no owners or access lists: SetFileSecurityW reports success and GetFileSecurityW
// answers from Unix modes. What these operations write can therefore only be seen at the call:
// the simulated volume records the calls the removal makes through its table and the tests
// check their paths and descriptors, not the resulting rights.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/traced_process.h"
#include "util/removal/folder_removal.h"
#include "util/removal/removal_calls_internal.h"

namespace removal_test {

using tw_test::FileExists;
using tw_test::FolderExists;
using tw_test::MakeUnixLink;
using tw_test::Narrow;
using tw_test::WriteTextFile;

inline const std::wstring kTag = L"<VoltMira><Tarnwick> ";

// ---- Helpers ------------------------------------------------------------------------------

std::wstring TokenUserSid();
std::wstring TokenUserAccount();

// The privileges of this process's token that are enabled, by name.
std::vector<std::wstring> EnabledPrivileges();

bool Contains(const std::vector<std::wstring>& list, const std::wstring& item);

bool IsReadOnly(const std::wstring& path);

// Attributes of a folder entry as a search reports them (the way the removal sees it).
DWORD ListedAttributes(const std::wstring& path);

// Removes a scratch tree; what Wine cannot delete (a link) goes from the Unix side, where rm
// never follows links.
void RemoveScratch(const std::wstring& path);

// ---- The simulated volume -----------------------------------------------------------------

// One call the removal made through its table that changed something or listed a folder.
struct Call {
  std::string op;       // attr, owner, dacl, delete, rmdir, find
  std::wstring path;    // as given, or the path the handle stands for
  std::wstring detail;  // owner: its SID; dacl: "type mask SID" of each entry; delete, rmdir:
                        // the extended disposition's flags ("flags 00000013"), else empty
  int call = 0;         // owner, dacl: the security write that made it (one may make both)
};

// One open the removal made: the path it names and its options (NtCreateFile's create options
// for a relative open, CreateFileW's flags for an open by path).
struct Open {
  std::wstring path;
  DWORD options;
  bool relative;
  bool identification = false;  // asked for identification only (a native open's quality)
};

const ULONG kFileOpenReparsePoint = 0x00200000;
const ULONG kFileOpenForBackupIntent = 0x00004000;
const DWORD kJunctionTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT, a name surrogate

// What an entry of the volume is where Wine cannot make it so. The entry is the real file or
// folder at path (made where kind asks for one and it is absent); everything else the removal
// asks of it is answered from the real file.
struct Entry {
  enum class Kind { kAsItIs, kFile, kFolder };
  std::wstring path;
  Kind kind = Kind::kAsItIs;
  // Reported with the reparse-point attribute (0: a tag that cannot be read): Wine has no
  // reparse points a handle reports (a Unix link opens as its target).
  std::optional<DWORD> reparseTag;
  // A link that a relative open reaches as its target even where it asks not to follow one (as
  // Wine opens a link to a file): the open goes to the platform without FILE_OPEN_REPARSE_POINT.
  bool followedAnyway = false;
  // The owner its security reports through its handles (a SID); empty: the platform's (Wine
  // reports the running user as every file's owner).
  std::wstring owner;
  // Closed to the running account: Wine keeps no access lists, so the volume answers as one
  // whose list lets the account read its security and take it over (the take-ownership
  // privilege), and nothing else: opens for deleting, changing attributes or the access list,
  // or listing, and its listings, are refused until an owner write makes the running account
  // its owner (a later write of another owner closes it again). Its security writes are kept
  // by the volume alone (Wine would turn an access list into Unix modes).
  bool closed = false;
  bool refusesAccessList = false;  // refuses the takeover's access list (the owner write passes)
  // Refuses every open for reading its security (READ_CONTROL), as an access list that grants
  // it to nobody does: what it was cannot be saved to be written back.
  bool refusesReadingSecurity = false;
  // Refuses every open of its own (access denied), as a folder whose access list grants the
  // account nothing does; what lies below it can still be opened by its full path.
  bool refusesOpening = false;
  // Kept by the volume, reported and changed through the attribute calls: Wine drops the
  // read-only attribute of folders (files keep theirs for real).
  std::optional<bool> readOnly;
  // The 128-bit file identifier FILE_ID_INFO reports, whose low half is also the 64-bit index.
  std::optional<std::pair<ULONGLONG, ULONGLONG>> id;
};

// What the platform under the volume can do, and the faults it answers everywhere.
struct VolumeSettings {
  bool relativeOpens = true;  // false: a system whose ntdll lacks NtCreateFile
  // Wine 8 answers FileDispositionInformationEx with STATUS_NOT_IMPLEMENTED (checked), as
  // Windows before 10 1809 does. Set, the volume stands in for a platform that has it: a
  // deletion that ignores the read-only attribute is made with the attribute cleared and set
  // again around it (through a handle of the volume's own, not recorded). POSIX semantics (a
  // name that goes while another handle holds its file) are not imitated.
  bool dispositionEx = false;
  bool fileIdInformation = true;  // false: no FILE_ID_INFO, as before Windows 8
  // Wine answers FILE_ID_INFO from the Unix inode and gives each drive a serial of its own: set,
  // C: and Z: share the 32-bit serial and differ only in the 64-bit one (cloned disks).
  bool clonedSerials = false;
  bool remoteDevice = false;  // every handle's device reports FILE_REMOTE_DEVICE, as a share's
  // Every handle's final path names a share ("\\\\?\\UNC\\server\\share\\..."), as a folder
  // a local drive letter reaches through a link to a share reports it.
  bool finalPathOnShare = false;
  // Wine's prefix token holds backup, restore and take-ownership: unset, the token answers as
  // one without restore (the adjustment succeeds for the others, reports only them in the
  // previous state, and sets ERROR_NOT_ALL_ASSIGNED). Either way the previous state lists only
  // the privileges the adjustment changed, as Windows reports it (Wine lists all asked for).
  bool restorePrivilege = true;
  bool blockChanges = false;          // changes fail without reaching the file system
  bool failSecurity = false;          // owner and access-list writes fail with ERROR_ACCESS_DENIED
  bool failListings = false;          // every listing fails to start (STATUS_ACCESS_DENIED)
  int closedSecurityWritesLeft = -1;  // security writes to closed entries that pass (-1: all)
  // Called around the first read of a folder's listing (before, then after it).
  std::function<void(const std::wstring& folder, bool before)> aroundListing;
};

// The prefix's files as the removal sees them while it lives: the table of calls it installs
// for the removal's public entry points (removal_calls_internal.h) passes through to the real
// files, records every change and listing, answers for the entries given what Wine cannot, and
// checks every call on a handle for the access right it needs, as Windows does and Wine does
// not (an attribute query needs FILE_READ_ATTRIBUTES, a deletion DELETE, a listing
// FILE_LIST_DIRECTORY, ...): a call on a handle opened without it is refused. Everything is put
// back when it goes. One at a time.
class SimulatedVolume {
 public:
  explicit SimulatedVolume(std::vector<Entry> entries = {}, VolumeSettings settings = {});
  ~SimulatedVolume();
  SimulatedVolume(const SimulatedVolume&) = delete;
  SimulatedVolume& operator=(const SimulatedVolume&) = delete;

  const std::vector<Call>& calls() const { return calls_; }
  const std::vector<Open>& opens() const { return opens_; }
  // The operations made on one path, in order (listings left out).
  std::vector<std::string> OpsOn(const std::wstring& path) const;
  // The changes made on path or anything below it (listings left out).
  std::vector<Call> ChangesAtOrBelow(const std::wstring& path) const;
  std::string Dump() const;
  // The read-only state the volume keeps for an entry (Entry::readOnly).
  bool KeptReadOnly(const std::wstring& path) const;

  // For the table's calls (simulated_volume.cpp).
  struct State;

 private:
  std::vector<Call> calls_;
  std::vector<Open> opens_;
  std::unique_ptr<State> state_;
  const tw::RemovalCalls* previous_ = nullptr;
};

// Keeps the process token's privileges as they were before a test.
class PrivilegeSnapshot {
 public:
  PrivilegeSnapshot();
  ~PrivilegeSnapshot();
  HANDLE token() const { return token_; }

 private:
  HANDLE token_ = nullptr;
  std::vector<BYTE> saved_;
};

inline const std::wstring kGenericAll = L"10000000";

// ---- RemoveFolder on real trees -----------------------------------------------------------

class RemoveFolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = L"C:\\tw_test\\fr_tree";
    RemoveScratch(root_);
    RemoveScratch(outside_);
    tw_test::MakeFolders(root_);
  }
  void TearDown() override {
    RemoveScratch(root_);
    RemoveScratch(outside_);
  }

  void RemovesNestedAndReadOnlyEntries(bool dispositionEx);

  // A failed ownership takeover disables every privilege of the process: restored afterwards.
  PrivilegeSnapshot privileges_;
  std::wstring root_;
  const std::wstring outside_ = L"C:\\tw_test\\fr_outside";
};

// The owner and access list of path as the platform reports them, in the recorded form.
std::wstring ReadSecurity(const std::wstring& path);

// The owner and access list a recorded write set, in ReadSecurity's form; empty when the
// calls from index first on hold no such pair.
std::wstring WrittenSecurity(const std::vector<Call>& calls, const std::wstring& path,
                             size_t first);

// Swaps folder for a link to target while the removal runs (VolumeSettings::aroundListing): the
// real folder is moved aside and a Unix symbolic link takes its name, right after the listing of
// when started (folder's parent: the listing named a plain folder) or right before it starts
// (folder itself: it was opened, its path now names the link). swapped is set once it happened.
std::function<void(const std::wstring&, bool)> SwapAroundListing(const std::wstring& when,
                                                                 const std::wstring& folder,
                                                                 const std::wstring& target,
                                                                 bool* swapped);

// ---- What a caller's approval sees of the opened folder ------------------------------------

// An approval that runs query on the folder as opened and then refuses it, so that nothing is
// removed and the queries see the folder exactly as the removal would.
class QueryingApproval : public tw::FolderApproval {
 public:
  explicit QueryingApproval(std::function<void(const tw::OpenedFolder&)> query)
      : query_(std::move(query)) {}
  const wchar_t* Refusal(const tw::OpenedFolder& folder) override {
    ++asked_;
    query_(folder);
    return L"asked";
  }
  int asked() const { return asked_; }

 private:
  std::function<void(const tw::OpenedFolder&)> query_;
  int asked_ = 0;
};

// Runs query on root as RemoveFolderIf opens it; the refusal is traced with its reason and the
// folder stays.
void QueryOpenedFolder(const std::wstring& root,
                       std::function<void(const tw::OpenedFolder&)> query);

// ---- Refused and accepted folder paths ----------------------------------------------------

// RemoveFolder on path, on a volume of the settings given with every change blocked, so that a
// wrong verdict cannot harm the prefix; returns the traces and the calls it tried.
struct Attempt {
  std::vector<std::wstring> traces;
  std::vector<Call> calls;
};
Attempt AttemptRemoval(const wchar_t* path, VolumeSettings settings = {});

std::wstring ShellFolder(int id);

std::wstring Upper(std::wstring text);

std::wstring ShortName(const std::wstring& path);

}  // namespace removal_test
