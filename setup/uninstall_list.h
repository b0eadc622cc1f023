// The lists of installed programs (uninstall lists) and what their entries say: the one place
// that reads them. The product lookup (product_lookup.h) walks the machine's list in this
// program's registry view and reads the product's entry; the legacy removal's ownership proof
// reads, through listed_folders.h, the entries of every other program listed anywhere.
#pragma once

#include <windows.h>

#include "util/base/user_hives.h"

// The list, below HKEY_LOCAL_MACHINE (the machine's programs) or a user's hive (that user's).
extern const wchar_t kUninstallList[];
// Capacity of an entry's key path ("<list>\<subkey>", below the list's root), terminator
// included; also the room for a subkey's name.
const int kUninstallKeyPathChars = 1024;

// Receives the entries of an uninstall list, one at a time.
class UninstallEntryVisitor {
 public:
  // entry is open for KEY_QUERY_VALUE; keyPath is its path below the list's root. True to stop
  // the walk.
  virtual bool Visit(HKEY entry, const wchar_t* keyPath) = 0;

 protected:
  ~UninstallEntryVisitor() = default;
};

// Walks the list below root in view (0: this program's own; else a KEY_WOW64_ flag): opens the
// list for KEY_ENUMERATE_SUB_KEYS, enumerates its subkeys from index 0 up to the first index
// that cannot be read, and hands each entry that opens (by its key path below root, for
// KEY_QUERY_VALUE) to visitor. A path that does not fit is passed over. True when the visitor
// stopped the walk; false as well when the list cannot be opened.
bool WalkUninstallList(HKEY root, REGSAM view, UninstallEntryVisitor& visitor);

// Reads the REG_SZ value name into buffer (capacity in characters, terminator included); the
// text ends at its first null or at the end of its data. A value that is missing, of another
// type or does not fit with its terminator leaves buffer empty and gives false.
bool ReadEntryString(HKEY entry, const wchar_t* name, wchar_t* buffer, int capacity);

// True when the entry's "DisplayName" reads as a non-empty REG_SZ that is the product's name
// (tw::SameRegistryText): the product's own entry, or a stale one of an earlier installation.
bool IsProductEntry(HKEY entry);

// Capacity of a folder read from an entry for the ownership proof, terminator included.
const int kListedFolderChars = 1024;

// What an entry says of a folder.
enum class ListedFolder {
  kNone,        // no value, or an empty one
  kRead,        // a path, as the system's tools read it
  kUnreadable,  // a value is there but cannot be read as a path
};

// Reads the path value name of entry as the system's own tools read it: the text of a REG_SZ or
// REG_EXPAND_SZ value up to its first null, trimmed (TrimQuotesAndBlanks, command_text.h), and
// environment references expanded whatever the type (many programs store them in
// REG_SZ), as environment resolves them (null: as this process does). kUnreadable for another
// type, a text of kListedFolderChars or more, an unresolved reference or an expansion that does
// not fit, or a value that cannot be queried; out (kListedFolderChars) is empty unless kRead.
ListedFolder ReadListedPath(HKEY entry, const wchar_t* name, wchar_t* out,
                            const tw::PathEnvironment* environment = nullptr);
