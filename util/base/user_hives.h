// The hives of the users loaded under HKEY_USERS, and path text expanded as a program of a given
// width, or a given user, sees it.
#pragma once

#include <windows.h>

#include "util/base/handles.h"

namespace tw {

// Receives the loaded user hives, one at a time.
class UserHiveVisitor {
 public:
  // account: the user's security identifier; hive: open for KEY_READ. True to stop.
  virtual bool Visit(const wchar_t* account, HKEY hive) = 0;

 protected:
  ~UserHiveVisitor() = default;
};

// The one walk of HKEY_USERS: hands visitor every user hive loaded there (".DEFAULT" is
// LocalSystem's, "S-1-5-18"; a user's classes, "<sid>_Classes", are no user). True when the
// visitor stopped.
bool VisitLoadedUserHives(UserHiveVisitor& visitor);

// Environment references (%NAME%) in path text, resolved as the program that wrote the text
// sees them; by default as this process sees them.
class PathEnvironment {
 public:
  // %ProgramFiles% and %CommonProgramFiles% as a program of the given width sees them on this
  // system (the 64-bit folders, or the 32-bit ones, whatever this process's width; 32-bit
  // Windows has only its own).
  void UseProgramFoldersOf(bool sixtyFourBit) { sixtyFourBit_ = sixtyFourBit ? 1 : 0; }
  // The variables of the user whose hive is given: the hive's volatile and own environment, its
  // AppData and Local AppData shell folders and the profile the system lists for account. A
  // per-user reference that none of them answers is then unresolved, never this process's.
  void ReadUser(const wchar_t* account, HKEY hive);
  // text with its references resolved, into out (capacity in characters, terminator
  // included); a reference to no variable stays as it is. False, out empty, when a reference
  // is unresolved or the result does not fit.
  bool Expand(const wchar_t* text, wchar_t* out, int capacity) const;

 private:
  // The value of the variable name (chars characters) into value; false when unresolved.
  bool Lookup(const wchar_t* name, int chars, wchar_t* value, int capacity) const;
  // The user's own value of the variable name (chars characters), or null.
  const wchar_t* Find(const wchar_t* name, int chars) const;
  void Set(const wchar_t* name, const wchar_t* value);
  void SetValuesOf(HKEY key, const wchar_t* subkey);

  int sixtyFourBit_ = -1;  // -1: this process's folders
  bool user_ = false;
  UniqueHeapMem block_;  // the user's variables: "NAME\0VALUE\0" pairs
  int used_ = 0;         // characters used in block_
  int room_ = 0;
};

}  // namespace tw
