// Removal, by hand, of an installation made by the product's legacy package.
#pragma once

// Removes the legacy install folder found through the Start-menu shortcut (only while it still
// holds the shortcut's program as a file of its own, and never when it is, holds or lies in the
// folder Setup runs from), the logon task or Run values, the shortcut, and last the uninstall
// entry at uninstallKeyPath (relative to HKLM), which goes on every path. Reports nothing.
void RemoveLegacyPackage(const wchar_t* uninstallKeyPath);
