/*
 * Each function ignores its arguments and touches no process; those with a result return 0, so
 * callers see nothing running or started.
 */
#include "util/process.h"

// Placeholder bodies until the process utilities land.
int Proc_IsRunning(const wchar_t*) { return 0; }
void Proc_KillByList(const wchar_t*) {}
int Proc_RunHiddenAndWait(const wchar_t*, const wchar_t*, const wchar_t*) { return 0; }
int Proc_RunShown(const wchar_t*, const wchar_t*, const wchar_t*) { return 0; }
int Proc_RunAndWaitTimeout(const wchar_t*, const wchar_t*, int) { return 0; }
