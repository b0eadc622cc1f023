#include "logonstart/logon_start.h"

// Placeholder bodies until the Task Scheduler work lands.
int EnableLogonStartup(LogonStartRequest) { return 0; }
int DisableLogonStartup(const wchar_t*) { return 0; }
#ifndef LOGONSTART_NO_QUERY
int IsLogonStartupEnabled(const wchar_t*) { return 0; }
#endif
