// The stand-in Task Scheduler as an in-process server, for programs the test starts (Launcher):
// registered in the prefix as the Task Scheduler's InprocServer32 (server_registration.h), it is
// what their CoCreateInstance of CLSID_TaskScheduler loads. It journals what it saw to
// "taskstub.log" beside itself, for the test (or the demo) to read, and keeps the names of the
// tasks it holds in "taskstub.tasks" there, so that one run sees what an earlier one registered.
#include <windows.h>
#include <taskschd.h>

#include "tests/taskstub/stand_in.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(instance, path, MAX_PATH);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash != nullptr) {
      slash[1] = L'\0';
      taskstub::SetJournal(std::wstring(path) + L"taskstub.log");
      taskstub::SetTaskStore(std::wstring(path) + L"taskstub.tasks");
    }
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != __uuidof(TaskScheduler)) return CLASS_E_CLASSNOTAVAILABLE;
  return taskstub::ClassFactory()->QueryInterface(iid, out);
}

// Stays loaded: its record of the process's calls lives in it.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }
