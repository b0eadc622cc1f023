#include "setup/msi_removal.h"

// Placeholder bodies until the installer-database removal lands.
BOOL RunHiddenWithTimeout(const wchar_t*, const wchar_t*, const wchar_t*) { return TRUE; }
void RemoveMsiPackage(const wchar_t*) {}
