// The install folders that the machine's uninstall list names.
#pragma once

// Capacity of an install location, terminator included.
const int kInstallLocationChars = 1024;

// Fills out (kInstallLocationChars) with the InstallLocation of the uninstall entry at keyPath
// (relative to HKLM, in this program's registry view), environment references expanded; empty
// when the entry has none, it is no text, or it does not fit.
void ReadInstallLocation(const wchar_t* keyPath, wchar_t* out);

// Receives install locations, one at a time.
class InstallLocationVisitor {
 public:
  // True to stop the walk.
  virtual bool Visit(const wchar_t* location) = 0;

 protected:
  ~InstallLocationVisitor() = default;
};

// Hands visitor the non-empty InstallLocation of every entry of the uninstall list, in both
// registry views, except the entry at ownKeyPath in this program's view. True when the visitor
// stopped the walk.
bool VisitOtherInstallLocations(const wchar_t* ownKeyPath, InstallLocationVisitor& visitor);
