// Detects a charging filter driver whose removal still waits for a restart.
#pragma once

#include <windows.h>

// TRUE when "Ferrolyn" occurs (case-sensitively) in the first name of the "LowerFilters" value of
// the WPD class key or, failing that, of the USB host controller class key under HKLM.
BOOL IsFilterDriverListed();

// TRUE when the filter is named in neither class key while the service "Ferrolyn" exists but
// cannot be opened (any error other than ERROR_SERVICE_DOES_NOT_EXIST). A service manager that
// cannot be opened counts as not pending.
BOOL IsDriverRemovalPending();
