// LogonStart: keeps a Task Scheduler task that starts a program when a user logs on.
// Every operation runs its Task Scheduler work on a worker thread of its own and returns only
// when that thread has ended. One operation is served at a time; an overlapping one is refused.
#pragma once

// The request of EnableLogonStartup. The strings are borrowed for the time of the call.
struct LogonStartRequest {
  const wchar_t* taskName;     // required: the task's name in the root folder
  const wchar_t* author;       // may be null
  const wchar_t* description;  // may be null
  const wchar_t* programPath;  // required: handed unchanged to the task's action
  int allowParallelInstances;  // nonzero: instance policy parallel; 0: the service's default
};

// Creates (or re-creates) the logon task. 0 on success, the failing step's HRESULT, or -1 when
// the request is refused (bad argument, system older than Vista, module busy). A step that
// reports success without handing out its object fails with E_POINTER; a string that cannot be
// made for a call fails that call's step with E_OUTOFMEMORY. When no worker thread can be made:
// CreateThread's error as an HRESULT, or E_FAIL when it gives none (never 0: nothing was done).
int EnableLogonStartup(LogonStartRequest request);

// Deletes the task taskName. 0 on success (also when no such task exists), the failing step's
// HRESULT (E_OUTOFMEMORY when the name cannot be made for the call), or -1 when refused. No
// worker thread: as for EnableLogonStartup.
int DisableLogonStartup(const wchar_t* taskName);

#ifndef LOGONSTART_NO_QUERY
// 1 when the task exists, is enabled and its first trigger is an enabled logon trigger; 0 in
// every other case, failures, refusals and a worker thread that cannot be made included.
int IsLogonStartupEnabled(const wchar_t* taskName);
#endif
