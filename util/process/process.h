// Process operations of the utility library: find, terminate and start programs (the
// debuggee's debug strings: debug_string.h).
#pragma once

// Nonzero when a process whose executable base name equals name (A-Z compared without case)
// is running.
int Proc_IsRunning(const wchar_t* name);

// Terminates the first process (in enumeration order) whose executable name stands in list as a
// whole name - bounded by the list's ends or by white space, ",", ";" or "|" - compared without
// case for A-Z; returns without waiting for it to end. A null list terminates nothing and
// traces nothing.
void Proc_KillByList(const wchar_t* list);

// Starts program hidden through the shell and waits for it without limit. Nonzero when it was
// started and has ended. folder and parameters may be null.
int Proc_RunHiddenAndWait(const wchar_t* folder, const wchar_t* program, const wchar_t* parameters);

// Starts program hidden through the shell and waits for it at most about 60 seconds, draining
// the thread's message queue every 100 ms; terminates it at the end of the wait. Nonzero unless
// the program had to be terminated; a program that cannot be started gives nonzero at once.
// folder and parameters may be null.
int RunHiddenWithTimeout(const wchar_t* folder, const wchar_t* program, const wchar_t* parameters);

// Starts program shown through the shell with its default verb. Nonzero when it was started.
int Proc_RunShown(const wchar_t* folder, const wchar_t* program, const wchar_t* parameters);

// Starts "program%%parameters" (environment references expanded) shown, waits for it while
// dispatching the thread's messages, then sleeps sleepMs. Nonzero when it was started.
int Proc_RunAndWaitTimeout(const wchar_t* folder, const wchar_t* command, int sleepMs);

namespace tw {

// Takes every message waiting in the calling thread's queue (any window, any message, the quit
// message included) and passes each through TranslateMessage and DispatchMessageW.
void DrainThreadMessages();

}  // namespace tw
