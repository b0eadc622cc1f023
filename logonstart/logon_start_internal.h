// Inside the LogonStart module: the process-wide state the operations share with their workers,
// the workers themselves, and the module's trace hook. Not for the programs' own code.
#pragma once

#include <windows.h>

#include <stdarg.h>

// One record per process. busyThread is null while the module is idle; the other fields hold
// the current or last request (the caller's pointers, valid while its call lasts).
struct LogonStartState {
  HANDLE busyThread;
  const wchar_t* taskName;
  const wchar_t* author;
  const wchar_t* description;
  const wchar_t* programPath;
  int allowParallelInstances;
};

// The module's state. Tests read it (and may mark the module busy); the workers read the
// request from it.
LogonStartState& LogonStartCurrentState();

// True from Windows Vista on: the Windows version test of util/platform (IsVistaOrLater).
bool IsLogonStartSupported();

// The trace hook: text is a message of the module; where it holds "%x", the one value that
// follows is the failing HRESULT. Hands both to the sink if one is set; writes nothing otherwise.
void LogonStartTrace(const wchar_t* text, ...);

// Where LogonStartTrace hands its messages. Null in the programs (nothing is written); tests
// set one to observe the module. args holds the value for "%x", if the text has one.
using LogonStartTraceSink = void (*)(const wchar_t* text, va_list args);
void SetLogonStartTraceSink(LogonStartTraceSink sink);

// The worker-thread routines. Each reads its request from LogonStartCurrentState() and returns
// its result as the thread's exit code: an HRESULT (0 on success) for the first two, 1 or 0 for
// the query.
DWORD WINAPI EnableLogonStartupWorker(LPVOID);
DWORD WINAPI DisableLogonStartupWorker(LPVOID);
#ifndef LOGONSTART_NO_QUERY
DWORD WINAPI IsLogonStartupEnabledWorker(LPVOID);
#endif
