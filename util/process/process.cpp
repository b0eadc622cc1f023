#include "util/process/process.h"

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include "util/base/debug_trace.h"
#include "util/base/handles.h"

namespace {

const int kMaxProcesses = 1024;
const int kNameChars = 260;
const int kCommandChars = 1024;
const DWORD kSearchRights = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE;
const wchar_t kUnknownName[] = L"<unknown>";
// RunHiddenWithTimeout: a first wait, then cycles of a drain and a wait; about 60 s in all.
const DWORD kFirstWaitMs = 100;
const int kWaitCycles = 600;
const DWORD kCycleWaitMs = 100;

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c + (L'a' - L'A') : c; }

void LowerAsciiInPlace(wchar_t* text) {
  for (; *text != L'\0'; ++text) *text = LowerAscii(*text);
}

// Equal when the texts differ at most in the case of the letters A to Z.
bool EqualsIgnoringAsciiCase(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && LowerAscii(*a) == LowerAscii(*b); ++a, ++b) {
  }
  return LowerAscii(*a) == LowerAscii(*b);
}

// Characters that separate names in a list of process names.
bool IsListSeparator(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f' ||
         c == L',' || c == L';' || c == L'|';
}

// True when name stands in list as a whole name: at an occurrence bounded on both sides by the
// list's ends or by a separator. Both are already lower-cased; an empty name never matches.
bool ListHoldsName(const wchar_t* list, const wchar_t* name) {
  const int nameLen = lstrlenW(name);
  if (nameLen == 0) return false;
  for (const wchar_t* at = wcsstr(list, name); at != nullptr; at = wcsstr(at + 1, name)) {
    const bool startBounded = at == list || IsListSeparator(at[-1]);
    const bool endBounded = at[nameLen] == L'\0' || IsListSeparator(at[nameLen]);
    if (startBounded && endBounded) return true;
  }
  return false;
}

// Called for each process that could be opened, after its trace line, with its handle and name
// (a buffer of kNameChars the visitor may change). Returns true to end the search.
typedef bool (*ProcessVisitor)(HANDLE process, wchar_t* name, void* context);

// Walks the first kMaxProcesses processes the system lists, in its order, skipping identifier 0
// and every process that cannot be opened for query, read and terminate.
void ForEachProcess(ProcessVisitor visit, void* context) {
  DWORD ids[kMaxProcesses];
  DWORD bytes = 0;
  if (!EnumProcesses(ids, sizeof(ids), &bytes)) return;
  const DWORD count = bytes / sizeof(DWORD);
  for (DWORD i = 0; i < count; ++i) {
    if (ids[i] == 0) continue;
    wchar_t name[kNameChars];
    lstrcpyW(name, kUnknownName);
    tw::UniqueKernelHandle process(OpenProcess(kSearchRights, FALSE, ids[i]));
    if (!process) continue;
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (EnumProcessModules(process.get(), &module, sizeof(HMODULE), &needed)) {
      if (GetModuleBaseNameW(process.get(), module, name, kNameChars) == 0)
        lstrcpyW(name, kUnknownName);
    }
    name[kNameChars - 1] = L'\0';
    DebugTrace(L"%s  (PID: %u)\n", name, ids[i]);
    if (visit(process.get(), name, context)) return;
  }
}

struct NameSearch {
  const wchar_t* name;
  bool found = false;
};

bool StopAtName(HANDLE, wchar_t* name, void* context) {
  NameSearch* search = static_cast<NameSearch*>(context);
  search->found = EqualsIgnoringAsciiCase(name, search->name);
  return search->found;
}

// Terminates the process when its (lower-cased) name stands in the lower-cased list; ends the
// search once one was terminated.
bool KillIfListed(HANDLE process, wchar_t* name, void* context) {
  const wchar_t* lowerList = static_cast<const wchar_t*>(context);
  LowerAsciiInPlace(name);
  if (!ListHoldsName(lowerList, name)) return false;
  DebugTrace(L"Found %s\n", name);
  if (TerminateProcess(process, 0)) {
    DebugTrace(L"Terminated %s\n", name);
    return true;
  }
  DebugTrace(L"Failed to terminate %s\n", name);
  return false;
}

void FillExecuteInfo(SHELLEXECUTEINFOW* info, const wchar_t* folder, const wchar_t* program,
                     const wchar_t* parameters) {
  ZeroMemory(info, sizeof(*info));
  info->cbSize = sizeof(*info);
  info->lpFile = program;
  info->lpParameters = parameters;
  info->lpDirectory = folder;
}

}  // namespace

namespace tw {

void DrainThreadMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace tw

int Proc_IsRunning(const wchar_t* name) {
  NameSearch search;
  search.name = name;
  ForEachProcess(StopAtName, &search);
  return search.found ? 1 : 0;
}

void Proc_KillByList(const wchar_t* list) {
  if (list == nullptr) return;  // no list names no process
  DebugTrace(L"Original input list: %s\n", list);
  const int listChars = lstrlenW(list) + 1;
  tw::UniqueHeapMem copy(HeapAlloc(GetProcessHeap(), 0, listChars * sizeof(wchar_t)));
  if (!copy) return;
  wchar_t* lowerList = static_cast<wchar_t*>(copy.get());
  lstrcpyW(lowerList, list);
  LowerAsciiInPlace(lowerList);
  DebugTrace(L"Input list of process to be killed: %s\n", lowerList);
  ForEachProcess(KillIfListed, lowerList);
}

int Proc_RunHiddenAndWait(const wchar_t* folder, const wchar_t* program,
                          const wchar_t* parameters) {
  SHELLEXECUTEINFOW info;
  FillExecuteInfo(&info, folder, program, parameters);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) return 0;
  tw::UniqueKernelHandle process(info.hProcess);
  if (!process) return 0;
  WaitForSingleObject(process.get(), INFINITE);
  return 1;
}

int RunHiddenWithTimeout(const wchar_t* folder, const wchar_t* program, const wchar_t* parameters) {
  SHELLEXECUTEINFOW info;
  FillExecuteInfo(&info, folder, program, parameters);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info) || info.hProcess == nullptr) return TRUE;
  tw::UniqueKernelHandle process(info.hProcess);

  if (WaitForSingleObject(process.get(), kFirstWaitMs) != WAIT_TIMEOUT) return TRUE;
  for (int cycle = 0; cycle < kWaitCycles; ++cycle) {
    tw::DrainThreadMessages();
    if (WaitForSingleObject(process.get(), kCycleWaitMs) != WAIT_TIMEOUT) return TRUE;
  }
  TerminateProcess(process.get(), 0);
  return FALSE;
}

int Proc_RunShown(const wchar_t* folder, const wchar_t* program, const wchar_t* parameters) {
  SHELLEXECUTEINFOW info;
  FillExecuteInfo(&info, folder, program, parameters);
  info.nShow = SW_SHOW;
  return ShellExecuteExW(&info);
}

int Proc_RunAndWaitTimeout(const wchar_t* folder, const wchar_t* command, int sleepMs) {
  wchar_t expanded[kCommandChars] = {};
  const DWORD needed = ExpandEnvironmentStringsW(command, expanded, kCommandChars);
  if (needed == 0 || needed > static_cast<DWORD>(kCommandChars)) {
    // A command cut at the buffer's end would start some other program, or this one with
    // other parameters: nothing is started.
    DebugTrace(L"Proc_RunAndWaitTimeout - command text too long\n");
    return 0;
  }
  const wchar_t* program = expanded;
  const wchar_t* parameters = nullptr;
  wchar_t* split = wcsstr(expanded, L"%%");
  if (split != nullptr) {
    *split = L'\0';
    parameters = split + 2;
  }
  DebugTrace(L"Proc_RunAndWaitTimeout - Dir : \"%s\", File : \"%s\", Parameters : \"%s\"\n",
             folder ? folder : L"", program, parameters ? parameters : L"");

  SHELLEXECUTEINFOW info;
  FillExecuteInfo(&info, folder, program, parameters);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.nShow = SW_SHOW;
  if (!ShellExecuteExW(&info)) {
    DebugTrace(L"Proc_RunAndWaitTimeout - ShellExecuteEx function fail\n");
    return 0;
  }
  if (info.hProcess != nullptr) {
    tw::UniqueKernelHandle process(info.hProcess);
    do {
      tw::DrainThreadMessages();
      Sleep(100);
    } while (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT);
  }
  DebugTrace(L"Will sleep for %d ms all the way\n", sleepMs);
  Sleep(sleepMs);
  return 1;
}
