// The Windows Vista-or-later test shared by both programs.
#pragma once

// 1 when GetVersionExW succeeds, the platform is VER_PLATFORM_WIN32_NT and the major version is
// 6 or more; 0 otherwise (also when the call fails).
int IsVistaOrLater();
