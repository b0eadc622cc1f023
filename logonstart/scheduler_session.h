// The opening every LogonStart worker shares: join the multithreaded COM apartment, set COM
// security, create the task service, connect it and get the root folder.
#pragma once

#include <windows.h>
#include <taskschd.h>

#include "util/base/com_apartment.h"
#include "util/base/handles.h"

// The texts an operation hands to the trace hook when one of the opening steps fails.
struct SchedulerOpeningTexts {
  const wchar_t* coInitializeEx;
  const wchar_t* coInitializeSecurity;
  const wchar_t* coCreate;
  const wchar_t* connect;
  const wchar_t* rootFolder;
};

// A call that reports success but hands out no object did not do its work: E_POINTER then,
// otherwise the call's own result.
template <typename T>
HRESULT ResultWithObject(HRESULT hr, const tw::ComPtr<T>& object) {
  return SUCCEEDED(hr) && !object ? E_POINTER : hr;
}

// A worker's opening, held for its whole work: the apartment first, so that the service and the
// folder are released before the thread leaves it.
struct SchedulerSession {
  tw::ComApartment com;
  tw::ComPtr<ITaskService> service;
  tw::ComPtr<ITaskFolder> folder;

  // Joins the multithreaded apartment (with COM security), creates the task service, connects
  // it to the local computer as the current user and gets the root folder. S_OK with folder
  // held; otherwise the failing step's result, its text handed to the hook, and no folder held.
  HRESULT Open(const SchedulerOpeningTexts& texts);
};
