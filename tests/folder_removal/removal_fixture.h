// What the tests of RemoveFolder, TakeOwnership, GrantAccess and SetPrivilege on real files and
// links of the prefix share: scratch trees, the calls the product makes, and the fixtures.
//
// Wine keeps no owners or access lists: SetFileSecurityW reports success and GetFileSecurityW
// answers from Unix modes. What these operations write can therefore only be seen at the call:
// the tests record the calls the product makes (import hooks of this program, see CallLog) and
// check their paths and descriptors, not the resulting rights. Wine also drops the read-only
// attribute of folders (checked), so read-only folders are set up but only files show it.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/import_hook.h"
#include "tests/support/machine.h"
#include "tests/support/traced_process.h"
#include "util/removal/entry_handle.h"
#include "util/removal/folder_removal.h"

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

// ---- Recording the calls the product makes ------------------------------------------------

// One file-system or security call made through this program's import table (or through the
// table of native file calls the removal is handed, see file_calls_internal.h).
struct Call {
  std::string op;       // attr, owner, dacl, delete, rmdir, find
  std::wstring path;    // as given, or the path the handle stands for
  std::wstring detail;  // owner: its SID; dacl: "type mask SID" of each entry; see g_dispositionEx
  int call = 0;         // owner, dacl: the security write that made it (one may make both)
};

enum class CallMode {
  kPassThrough,   // record, then make the real call
  kBlockChanges,  // record only; changes fail without reaching the file system
  kFailSecurity,  // owner and access-list writes fail with ERROR_ACCESS_DENIED
  kFailSearch,    // every listing fails to start (STATUS_ACCESS_DENIED)
};

// One open the product made: the path it names and its options (NtCreateFile's create options
// for a relative open, CreateFileW's flags for an open by path).
struct Open {
  std::wstring path;
  DWORD options;
  bool relative;
  bool identification = false;  // asked for identification only (a native open's quality)
};

// Whether the product finds the relative open it needs (every NT system has it), or runs as on
// a system whose ntdll lacked NtCreateFile (the table handed to it has none).
enum class Opens { kRelative, kNone };

const ULONG kFileOpenReparsePoint = 0x00200000;

// Wine has no reparse points a handle reports (a Unix link opens as its target): an entry whose
// name is listed here reports the reparse-point attribute and the tag given (0: a tag that
// cannot be read) through the table of native calls CallLog hands the removal.
extern std::map<std::wstring, DWORD> g_reparseTags;
const DWORD kJunctionTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT, a name surrogate
// Wine drops the read-only attribute of folders: a folder of this name reports it while
// g_readOnlyFolderSet holds, which the attribute writes made through the product's
// NtSetInformationFile set and clear.
extern const wchar_t* g_readOnlyFolderName;
extern bool g_readOnlyFolderSet;
// Wine 8 answers FileDispositionInformationEx with STATUS_NOT_IMPLEMENTED (checked), as Windows
// before 10 1809 does. A run with g_dispositionEx set stands in for a platform that has it: a
// deletion that ignores the read-only attribute is made here with the attribute cleared and
// set again around it (through a handle of the test's own, not recorded), so that the product
// sees, and leaves behind, what such a platform gives. Such a deletion is recorded with its
// flags ("flags 00000013"), a classic one with none; POSIX semantics (a name that goes while
// another handle holds its file) are not imitated: Wine keeps the name until that handle closes.
extern bool g_dispositionEx;

// Entries closed to the running account. Wine keeps no access lists, so an entry whose name
// begins with g_closedPrefix answers here as one whose list lets the running account read its
// security and take it over (the take-ownership privilege), and nothing else: opens for
// deleting, changing attributes or the access list, or listing, and listings of it, are
// refused, until an owner write makes the running account its owner (a later write of another
// owner closes it again).
extern const wchar_t* g_closedPrefix;
extern std::map<std::wstring, bool> g_ownedByUs;
const ACCESS_MASK kClosedAccess = DELETE | FILE_WRITE_ATTRIBUTES | WRITE_DAC | FILE_LIST_DIRECTORY;
// Closed entries whose security, as read through their handles, names another owner (the
// entry's name, the owner's SID): Wine reports the running user as every file's owner.
extern std::map<std::wstring, std::wstring> g_savedOwners;
// A closed entry whose name begins with this refuses the takeover's access list (the owner
// write before it succeeds), as a file system may refuse a list it cannot store.
const wchar_t* const kRefusesListPrefix = L"locked_nolist";
// The number of security writes to closed entries that still succeed (-1: all); those after it
// are refused.
extern int g_closedWritesLeft;

// Called around the first read of a folder's listing (see FolderSwappedForALink...).
extern void (*g_aroundListing)(const std::wstring& folder, bool before);

// Records, while it lives, every attribute, security, deletion and listing call of this program.
class CallLog {
 public:
  explicit CallLog(CallMode mode = CallMode::kPassThrough, Opens opens = Opens::kRelative);
  ~CallLog();

  const std::vector<Call>& calls() const { return calls_; }
  const std::vector<Open>& opens() const { return opens_; }
  // The operations made on one path, in order (searches left out).
  std::vector<std::string> OpsOn(const std::wstring& path) const;
  // The changes made on path or anything below it (searches left out).
  std::vector<Call> ChangesAtOrBelow(const std::wstring& path) const;
  std::string Dump() const;

 private:
  std::vector<Call> calls_;
  std::vector<Open> opens_;
  tw::NtFileCalls fileCalls_;  // the table the removal is handed while the log lives
  const tw::NtFileCalls* previousCalls_ = nullptr;
  tw_test::ScopedImportHook attributes_;
  tw_test::ScopedImportHook security_;
  tw_test::ScopedImportHook objectSecurity_;
  tw_test::ScopedImportHook deleteFile_;
  tw_test::ScopedImportHook removeDirectory_;
  tw_test::ScopedImportHook createFile_;
  tw_test::ScopedImportHook objectSecurityRead_;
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

// A token without the restore privilege. Wine's prefix token holds backup, restore and
// take-ownership, so enabling them never answers as such a token does on Windows: the
// adjustment succeeds for the privileges it holds, reports only those in the previous state, and
// sets ERROR_NOT_ALL_ASSIGNED. While it lives, AdjustTokenPrivileges answers that way.
class TokenWithoutRestore {
 public:
  TokenWithoutRestore();

 private:
  tw_test::ScopedImportHook hook_;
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

// Swaps root\sub for a link to the outside folder while the removal runs: the real folder is
// moved aside and a Unix symbolic link takes its name, right after the listing of g_swapWhen
// started (root: the listing named a plain folder) or right before it starts (root\sub: the
// folder was opened, its path now names the link).
extern std::wstring g_swapWhen;
extern std::wstring g_swapFolder;
extern std::wstring g_swapTarget;
extern bool g_swapped;
void SwapAroundListing(const std::wstring& folder, bool before);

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

// RemoveFolder on path, with every change blocked so that a wrong verdict cannot harm the
// prefix; returns the traces and the calls it tried.
struct Attempt {
  std::vector<std::wstring> traces;
  std::vector<Call> calls;
};
Attempt AttemptRemoval(const wchar_t* path);

std::wstring ShellFolder(int id);

std::wstring Upper(std::wstring text);

std::wstring ShortName(const std::wstring& path);

}  // namespace removal_test
