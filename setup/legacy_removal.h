// Removal, by hand, of an installation made by the product's legacy package.
#pragma once

namespace tw {
class ProtectedAreas;
}

// Through the Start-menu shortcut, removes the logon task (or, before Vista, the Run values) and
// the Run value "VoltMiraTray", then the legacy install folder the shortcut names, only where it
// is shown to be the product's (legacy_removal.cpp: InstallFolderApproval); then deletes the
// shortcut, and last the uninstall entry at uninstallKeyPath (relative to HKLM), which goes on
// every path. Nothing is reported to the caller; progress and refusals go to the trace. areas,
// when given, is the run's one reading of the protected areas.
void RemoveLegacyPackage(const wchar_t* uninstallKeyPath,
                         const tw::ProtectedAreas* areas = nullptr);
