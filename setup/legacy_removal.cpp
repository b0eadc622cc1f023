#include "setup/legacy_removal.h"

// Placeholder body until the legacy removal lands.
void RemoveLegacyPackage(const wchar_t*) {}
