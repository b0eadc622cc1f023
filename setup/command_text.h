// The paths that the text of an uninstall entry names: a location, or the programs and
// arguments of an uninstall command or an icon reference, read as the system reads them.
#pragma once

#include <windows.h>

// Capacity of a path read from such a text, terminator included.
const int kCommandPathChars = 1024;

// Receives paths, one at a time.
class CommandPathVisitor {
 public:
  // True to stop.
  virtual bool Visit(const wchar_t* path) = 0;

 protected:
  ~CommandPathVisitor() = default;
};

// Hands visitor every full drive path ("D:\...") that command names, its program and each
// argument alike: a drive path starts the text or follows a blank, a quote, '=', ',' or '('.
// A quoted one is the text up to its closing quote. An unquoted one may hold blanks, so it is
// handed on once for each blank or comma that follows it and once up to the end of the text
// (a "file,Entry" form and an icon index ",N" are cut off that way too). A "\\?\" or "\??\"
// before the drive is removed; "\\?\UNC\" (a share) and other namespace paths name no drive.
// A path that does not fit kCommandPathChars is not handed on. True when the visitor stopped.
bool VisitCommandPaths(const wchar_t* command, CommandPathVisitor& visitor);

// Removes, in place, surrounding blanks, then one pair of enclosing quotes and the blanks inside
// them: a location's text as the system's tools read it.
void TrimQuotesAndBlanks(wchar_t* text);

// Removes, in place, a "\\?\" or "\??\" prefix before a drive; true when path then is a full
// drive path.
bool ReadAsDrivePath(wchar_t* path);

// Cuts a drive path, in place, to the folder it lies in ("D:\a\b.exe" gives "D:\a", "D:\b.exe"
// gives "D:\"); false, leaving it as it is, for a drive root or no drive path.
bool CutToFolder(wchar_t* path);
